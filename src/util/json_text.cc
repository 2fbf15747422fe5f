#include "util/json_text.h"

#include <unordered_set>

#include <fmt/format.h>

#include "util/json_number.h"
#include "util/text.h"

namespace vantle {
namespace {

// A recursive-descent reader that keeps where each value stands. Unlike the
// record reader it builds no values to look up, only what an editor needs.
class SpanParser {
public:
  SpanParser(std::string_view text, bool allow_comments) : m_text(text), m_comments(allow_comments) {}

  Result<JsonTextNode, JsonTextError> parse() {
    if (const std::size_t nul = m_text.find('\0'); nul != std::string_view::npos) {
      m_pos = nul;
      return fail(error("a NUL byte"));
    }
    JsonTextNode root;
    if (!skip_space() || !value(root, 0) || !skip_space()) {
      return fail(std::move(m_error));
    }
    if (m_pos != m_text.size()) {
      return fail(error("text after the end of the document"));
    }
    return root;
  }

private:
  static constexpr int k_max_depth = 512;

  JsonTextError error(std::string what) const {
    JsonTextError e;
    e.what = std::move(what);
    for (std::size_t i = 0; i < m_pos && i < m_text.size(); ++i) {
      if (m_text[i] == '\n') {
        ++e.line;
        e.column = 1;
      } else {
        ++e.column;
      }
    }
    return e;
  }

  bool failed(std::string what) {
    m_error = error(std::move(what));
    return false;
  }

  bool at_end() const { return m_pos >= m_text.size(); }
  char peek() const { return m_text[m_pos]; }

  // White space and, where allowed, comments. False on a comment that is
  // not allowed or never ends.
  bool skip_space() {
    for (;;) {
      while (!at_end() && (peek() == ' ' || peek() == '\n' || peek() == '\r' || peek() == '\t')) {
        ++m_pos;
      }
      if (m_text.substr(m_pos, 2) != "//" && m_text.substr(m_pos, 2) != "/*") {
        return true;
      }
      if (!m_comments) {
        return failed("a comment, which this file may not hold");
      }
      const bool line = m_text[m_pos + 1] == '/';
      const std::size_t end = m_text.find(line ? "\n" : "*/", m_pos + 2);
      if (end == std::string_view::npos) {
        if (!line) {
          return failed("a comment that never ends");
        }
        m_pos = m_text.size();
      } else {
        m_pos = end + (line ? 1 : 2);
      }
    }
  }

  bool value(JsonTextNode& out, int depth) {
    if (at_end()) {
      return failed("the end of the text where a value belongs");
    }
    if (depth > k_max_depth) {
      return failed("values nested too deeply");
    }
    out.begin = m_pos;
    bool read = false;
    switch (peek()) {
    case '{':
      out.kind = JsonTextNode::Kind::object;
      read = object(out, depth);
      break;
    case '[':
      out.kind = JsonTextNode::Kind::array;
      read = array(out, depth);
      break;
    case '"':
      out.kind = JsonTextNode::Kind::string;
      read = string(out.string);
      break;
    case 't':
    case 'f':
      out.kind = JsonTextNode::Kind::boolean;
      read = literal(peek() == 't' ? "true" : "false");
      break;
    case 'n':
      out.kind = JsonTextNode::Kind::null;
      read = literal("null");
      break;
    default:
      out.kind = JsonTextNode::Kind::number;
      read = number();
    }
    out.end = m_pos;
    return read;
  }

  bool literal(std::string_view word) {
    if (m_text.substr(m_pos, word.size()) != word) {
      return failed("something that is not a JSON value");
    }
    m_pos += word.size();
    return true;
  }

  bool object(JsonTextNode& out, int depth) {
    ++m_pos;
    if (!skip_space()) {
      return false;
    }
    if (!at_end() && peek() == '}') {
      ++m_pos;
      return true;
    }
    std::unordered_set<std::string> names;
    for (;;) {
      JsonTextMember member;
      member.begin = m_pos;
      if (at_end() || peek() != '"') {
        return failed("something else where a member name in double quotes belongs");
      }
      if (!string(member.name) || !skip_space()) {
        return false;
      }
      if (at_end() || peek() != ':') {
        return failed("something else where ':' belongs");
      }
      ++m_pos;
      if (!skip_space() || !value(member.value, depth + 1)) {
        return false;
      }
      if (!names.insert(member.name).second) {
        m_pos = member.begin;
        return failed(fmt::format("the member name \"{}\" a second time in one object", member.name));
      }
      out.members.push_back(std::move(member));
      if (const Next next = after_item('}'); next != Next::more) {
        return next == Next::closed;
      }
    }
  }

  bool array(JsonTextNode& out, int depth) {
    ++m_pos;
    if (!skip_space()) {
      return false;
    }
    if (!at_end() && peek() == ']') {
      ++m_pos;
      return true;
    }
    for (;;) {
      JsonTextNode element;
      if (!value(element, depth + 1)) {
        return false;
      }
      out.elements.push_back(std::move(element));
      if (const Next next = after_item(']'); next != Next::more) {
        return next == Next::closed;
      }
    }
  }

  enum class Next { more, closed, bad };

  // Reads the comma or the closing bracket after an item, and the space
  // after a comma. A comma right before the closing bracket is an error.
  Next after_item(char close) {
    if (!skip_space()) {
      return Next::bad;
    }
    if (at_end() || (peek() != ',' && peek() != close)) {
      failed(fmt::format("something else where ',' or '{}' belongs", close));
      return Next::bad;
    }
    const std::size_t comma = m_pos;
    if (m_text[m_pos++] == close) {
      return Next::closed;
    }
    if (!skip_space()) {
      return Next::bad;
    }
    if (!at_end() && (peek() == '}' || peek() == ']')) {
      m_pos = comma;
      failed("a comma before a closing bracket");
      return Next::bad;
    }
    return Next::more;
  }

  bool hex4(std::uint32_t& code) {
    code = 0;
    for (int i = 0; i < 4; ++i, ++m_pos) {
      const char c = at_end() ? '\0' : peek();
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) {
        return failed("a \\u escape without four hexadecimal digits");
      }
      code = code << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  bool unicode_escape(std::string& out) {
    std::uint32_t code = 0;
    if (!hex4(code)) {
      return false;
    }
    if (code >= 0xDC00 && code <= 0xDFFF) {
      return failed("a lone low surrogate escape");
    }
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low = 0;
      if (m_text.substr(m_pos, 2) != "\\u") {
        return failed("a high surrogate escape without its low half");
      }
      m_pos += 2;
      if (!hex4(low)) {
        return false;
      }
      if (low < 0xDC00 || low > 0xDFFF) {
        return failed("a high surrogate escape without its low half");
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, static_cast<char32_t>(code));
    return true;
  }

  bool escape(std::string& out) {
    const std::size_t at = m_pos;
    ++m_pos; // the backslash
    const char c = at_end() ? '\0' : m_text[m_pos++];
    static constexpr std::string_view k_from = "\"\\/bfnrt";
    static constexpr std::string_view k_to = "\"\\/\b\f\n\r\t";
    if (const std::size_t i = k_from.find(c); c != '\0' && i != std::string_view::npos) {
      out.push_back(k_to[i]);
      return true;
    }
    if (c == 'u') {
      return unicode_escape(out);
    }
    m_pos = at;
    return failed("an unknown escape in a string");
  }

  bool string(std::string& out) {
    const std::size_t start = m_pos++;
    for (;;) {
      if (at_end()) {
        m_pos = start;
        return failed("a string that never ends");
      }
      const char c = peek();
      if (c == '"') {
        ++m_pos;
        break;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        return failed("a control character inside a string");
      }
      if (c == '\\') {
        if (!escape(out)) {
          return false;
        }
      } else {
        out.push_back(c);
        ++m_pos;
      }
    }
    if (!is_valid_utf8(out)) {
      m_pos = start;
      return failed("a string that is not valid UTF-8");
    }
    return true;
  }

  bool digits() {
    const std::size_t start = m_pos;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
      ++m_pos;
    }
    return m_pos > start;
  }

  bool number() {
    const std::size_t start = m_pos;
    if (!number_syntax()) {
      return false;
    }
    // Like the strict reader: a number too large for a double is refused
    // (one too small is zero).
    if (!json_number_value(m_text.substr(start, m_pos - start))) {
      return failed("a number too large");
    }
    return true;
  }

  bool number_syntax() {
    if (!at_end() && peek() == '-') {
      ++m_pos;
    }
    if (at_end() || peek() < '0' || peek() > '9') {
      return failed("something that is not a JSON value");
    }
    if (peek() == '0') {
      ++m_pos;
    } else {
      digits();
    }
    if (!at_end() && peek() == '.' && (++m_pos, !digits())) {
      return failed("a number without digits after its '.'");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++m_pos;
      if (!at_end() && (peek() == '+' || peek() == '-')) {
        ++m_pos;
      }
      if (!digits()) {
        return failed("a number without digits in its exponent");
      }
    }
    return true;
  }

  std::string_view m_text;
  bool m_comments;
  std::size_t m_pos = 0;
  JsonTextError m_error;
};

} // namespace

const JsonTextMember* JsonTextNode::member(std::string_view name) const {
  for (const JsonTextMember& m : members) {
    if (m.name == name) {
      return &m;
    }
  }
  return nullptr;
}

Result<JsonTextNode, JsonTextError> parse_json_text(std::string_view text, bool allow_comments) {
  return SpanParser(text, allow_comments).parse();
}

} // namespace vantle
