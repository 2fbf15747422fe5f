#include "util/json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "util/json_escape.h"
#include "util/json_number.h"
#include "util/text.h"
#include "util/time.h"

namespace vantle {
namespace {

const Json k_null;

// A strict recursive-descent reader. nlohmann's own lexer keeps a copy of
// every character it reads for its error messages, which made reading many
// small record files slow; this one builds the same values (non-negative
// integers unsigned, negative ones signed, anything else a double) and also
// refuses member names repeated in one object.
class StrictParser {
public:
  StrictParser(std::string_view text, const DuplicatePolicy& policy) : m_text(text), m_policy(policy) {}

  std::optional<Json> parse() {
    Json root;
    skip_space();
    if (!value(root, 0)) {
      return std::nullopt;
    }
    skip_space();
    if (m_pos != m_text.size()) {
      refuse("text after the document");
      return std::nullopt;
    }
    return root;
  }

  // What made parse() fail: the first fault named, else a syntax error at
  // the place the reader stopped.
  std::string fault() const {
    if (m_fault) {
      return *m_fault;
    }
    return fmt::format("invalid JSON at byte {}: {}", m_pos, at_end() ? "unexpected end" : "syntax error");
  }

private:
  // Deeper documents are refused rather than risking the stack.
  static constexpr int k_max_depth = k_json_max_depth;

  void refuse(std::string_view what) {
    if (!m_fault) {
      m_fault = fmt::format("invalid JSON at byte {}: {}", m_pos, what);
    }
  }

  bool at_end() const { return m_pos >= m_text.size(); }
  char peek() const { return m_text[m_pos]; }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\n' || peek() == '\r' || peek() == '\t')) {
      ++m_pos;
    }
  }

  bool literal(std::string_view word) {
    if (m_text.substr(m_pos, word.size()) != word) {
      return false;
    }
    m_pos += word.size();
    return true;
  }

  bool value(Json& out, int depth) {
    if (depth > k_max_depth) {
      refuse(fmt::format("nested deeper than {} levels", k_max_depth));
      return false;
    }
    if (at_end()) {
      return false;
    }
    switch (peek()) {
    case '{':
      return object(out, depth);
    case '[':
      return array(out, depth);
    case '"': {
      std::string text;
      if (!string(text)) {
        return false;
      }
      out = std::move(text);
      return true;
    }
    case 't':
      out = true;
      return literal("true");
    case 'f':
      out = false;
      return literal("false");
    case 'n':
      out = nullptr;
      return literal("null");
    default:
      return number(out);
    }
  }

  bool object(Json& out, int depth) {
    ++m_pos;
    out = Json::object();
    skip_space();
    if (!at_end() && peek() == '}') {
      ++m_pos;
      return true;
    }
    for (;;) {
      skip_space();
      std::string name;
      if (at_end() || peek() != '"' || !string(name)) {
        return false;
      }
      skip_space();
      if (at_end() || peek() != ':') {
        return false;
      }
      ++m_pos;
      skip_space();
      Json member;
      m_path.push_back(name);
      const bool read = value(member, depth + 1);
      m_path.pop_back();
      if (!read) {
        return false;
      }
      auto [it, inserted] = out.get_ref<Json::object_t&>().try_emplace(std::move(name), std::move(member));
      if (!inserted) {
        if (!m_policy || !m_policy(m_path)) {
          refuse(fmt::format("member name \"{}\" repeated", first_scalars(it->first, 40)));
          return false;
        }
        it->second = std::move(member); // the later member wins
      }
      const Next next = after_element('}');
      if (next != Next::more) {
        return next == Next::closed;
      }
    }
  }

  bool array(Json& out, int depth) {
    ++m_pos;
    out = Json::array();
    skip_space();
    if (!at_end() && peek() == ']') {
      ++m_pos;
      return true;
    }
    m_path.emplace_back("[]");
    for (;;) {
      skip_space();
      Json element;
      if (!value(element, depth + 1)) {
        return false;
      }
      out.get_ref<Json::array_t&>().push_back(std::move(element));
      const Next next = after_element(']');
      if (next == Next::closed) {
        m_path.pop_back();
      }
      if (next != Next::more) {
        return next == Next::closed;
      }
    }
  }

  enum class Next { more, closed, bad };

  // What follows an object member or an array element: a comma (more to
  // come), the closing bracket, or anything else (malformed).
  Next after_element(char close) {
    skip_space();
    if (at_end()) {
      return Next::bad;
    }
    const char c = peek();
    if (c != ',' && c != close) {
      return Next::bad;
    }
    ++m_pos;
    return c == ',' ? Next::more : Next::closed;
  }

  bool escape(std::string& out) { return read_json_escape(m_text, m_pos, out); }

  bool string(std::string& out) {
    ++m_pos; // the opening quote
    const std::size_t start = m_pos;
    // The common case: no escapes; copy the run at once.
    while (!at_end() && peek() != '"' && peek() != '\\' && static_cast<unsigned char>(peek()) >= 0x20) {
      ++m_pos;
    }
    out.assign(m_text.substr(start, m_pos - start));
    for (;;) {
      if (at_end()) {
        return false;
      }
      const char c = m_text[m_pos];
      if (c == '"') {
        ++m_pos;
        if (!is_valid_utf8(out)) {
          refuse("a string that is not UTF-8");
          return false;
        }
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        return false;
      }
      ++m_pos;
      if (c == '\\') {
        if (!escape(out)) {
          return false;
        }
      } else {
        out.push_back(c);
      }
    }
  }

  bool number(Json& out) {
    const std::size_t start = m_pos;
    if (!scan_json_number(m_text, m_pos)) {
      return false;
    }
    const std::optional<JsonNumber> value = json_number_value(m_text.substr(start, m_pos - start));
    if (!value) {
      return false;
    }
    std::visit([&](auto v) { out = v; }, *value);
    return true;
  }

  std::string_view m_text;
  std::size_t m_pos = 0;
  const DuplicatePolicy& m_policy;
  std::vector<std::string> m_path;
  std::optional<std::string> m_fault;
};

template <class J> std::string dump(const J& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

} // namespace

bool truthy(const Json& value) {
  switch (value.type()) {
  case Json::value_t::null:
  case Json::value_t::discarded:
    return false;
  case Json::value_t::boolean:
    return value.get<bool>();
  case Json::value_t::number_integer:
    return value.get<std::int64_t>() != 0;
  case Json::value_t::number_unsigned:
    return value.get<std::uint64_t>() != 0;
  case Json::value_t::number_float:
    return value.get<double>() != 0.0;
  case Json::value_t::string:
    return !value.get_ref<const std::string&>().empty();
  case Json::value_t::array:
  case Json::value_t::object:
  case Json::value_t::binary:
    return !value.empty();
  }
  return false;
}

const Json& json_at(const Json& value, std::initializer_list<std::string_view> path) {
  const Json* current = &value;
  for (std::string_view step : path) {
    if (current->is_object()) {
      auto it = current->find(step);
      if (it == current->end()) {
        return k_null;
      }
      current = &*it;
    } else if (current->is_array()) {
      std::size_t index = 0;
      auto [end, ec] = std::from_chars(step.data(), step.data() + step.size(), index);
      if (ec != std::errc() || end != step.data() + step.size() || step.empty() || index >= current->size()) {
        return k_null;
      }
      current = &(*current)[index];
    } else {
      return k_null;
    }
  }
  return *current;
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::optional<std::string> json_text(const Json& value) {
  if (value.is_string()) {
    return value.get<std::string>();
  }
  return std::nullopt;
}

std::string to_pretty(const Json& value) { return dump(value, 2); }
std::string to_pretty(const OrderedJson& value) { return dump(value, 2); }
std::string to_compact(const Json& value) { return dump(value, -1); }
std::string to_compact(const OrderedJson& value) { return dump(value, -1); }

std::optional<Json> parse_json_strict(std::string_view text, const DuplicatePolicy& allow_duplicates) {
  if (text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return StrictParser(text, allow_duplicates).parse();
}

Result<Json, std::string> parse_json_checked(std::string_view text, const DuplicatePolicy& allow_duplicates) {
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return fail(fmt::format("invalid JSON at byte {}: a NUL byte", nul));
  }
  StrictParser parser(text, allow_duplicates);
  if (std::optional<Json> json = parser.parse()) {
    return std::move(*json);
  }
  return fail(parser.fault());
}

std::optional<std::int64_t> json_int64(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return std::nullopt;
}

std::optional<std::int64_t> lenient_time(const Json& value) {
  if (value.is_number_float()) {
    return saturating_i64(value.get<double>());
  }
  return json_int64(value);
}

} // namespace vantle
