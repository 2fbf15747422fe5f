/*
 * Decodes the backslash escapes of JSON strings to UTF-8 and, in the other direction, writes text
 * as a quoted JSON string. Decoding reads one escape per call and moves the caller's position
 * along, so the caller loops over the string and handles plain bytes itself. Writing copies runs
 * that need no escape in one piece and tests eight bytes at once to get past them quickly. Neither
 * direction keeps state between calls.
 */
#include "util/json_escape.h"

#include <cstdint>
#include <cstring>

namespace vantle {
namespace {

// Moves `pos` past each character it looks at, a bad one included, but not at all when fewer than
// four remain.
bool hex4(std::string_view text, std::size_t& pos, std::uint32_t& code) {
  if (pos + 4 > text.size()) {
    return false;
  }
  code = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = text[pos++];
    code <<= 4;
    if (c >= '0' && c <= '9') {
      code |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      code |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      code |= static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
  }
  return true;
}

// `code` must be a Unicode scalar value; surrogates are not turned away here. 0xE9 takes the
// two-byte form, 0xC0 | 3 and 0x80 | 0x29, which is C3 A9.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

} // namespace

bool read_json_escape(std::string_view text, std::size_t& pos, std::string& out) {
  if (pos >= text.size()) {
    return false;
  }
  const char c = text[pos++];
  switch (c) {
  case '"':
    out.push_back('"');
    return true;
  case '\\':
    out.push_back('\\');
    return true;
  case '/':
    out.push_back('/');
    return true;
  case 'b':
    out.push_back('\b');
    return true;
  case 'f':
    out.push_back('\f');
    return true;
  case 'n':
    out.push_back('\n');
    return true;
  case 'r':
    out.push_back('\r');
    return true;
  case 't':
    out.push_back('\t');
    return true;
  case 'u':
    break;
  default:
    return false;
  }
  std::uint32_t code = 0;
  if (!hex4(text, pos, code)) {
    return false;
  }
  if (code >= 0xDC00 && code <= 0xDFFF) {
    return false; // a low surrogate alone
  }
  if (code >= 0xD800 && code <= 0xDBFF) {
    std::uint32_t low = 0;
    if (pos + 2 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') {
      return false;
    }
    pos += 2;
    if (!hex4(text, pos, low) || low < 0xDC00 || low > 0xDFFF) {
      return false;
    }
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, code);
  return true;
}

namespace {

// Whether any of the eight bytes of `word` needs an escape: below 0x20, a
// quote or a backslash. A flagged word may hold a false alarm above the
// first real one, never a miss.
bool needs_escape(std::uint64_t word) {
  constexpr std::uint64_t k_ones = 0x0101010101010101u;
  constexpr std::uint64_t k_high = 0x8080808080808080u;
  const auto zero_byte = [](std::uint64_t v) { return (v - k_ones) & ~v & k_high; };
  // For a byte of 0x0A, subtracting 0x20 borrows and sets its high bit; `& ~word` drops bytes that
  // had that bit from the start. The borrow also reaches the next byte, so a space there is
  // flagged too.
  const std::uint64_t below_space = (word - k_ones * 0x20) & ~word & k_high;
  return (below_space | zero_byte(word ^ (k_ones * '"')) | zero_byte(word ^ (k_ones * '\\'))) != 0;
}

} // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char k_hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain = 0; // start of the run not yet appended
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Eight bytes at a time past a run that needs nothing.
    while (i + 8 <= text.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, sizeof word);
      // A flag only ends the fast run. The byte tests below decide, so a false alarm costs time
      // but changes no output.
      if (needs_escape(word)) {
        break;
      }
      i += 8;
    }
    // The fast run may stop exactly at the end of the text, where text[i] would be out of range.
    if (i == text.size()) {
      break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      continue;
    }
    // For ab"c this appends ab and the next run starts at 3; the c follows after the loop.
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      out += "\\u00";
      out.push_back(k_hex[c >> 4]);
      out.push_back(k_hex[c & 0xF]);
      break;
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out.push_back('"');
}

} // namespace vantle
