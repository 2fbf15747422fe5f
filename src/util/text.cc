#include "util/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <utf8proc.h>

namespace vantle {
namespace {

struct Decoded {
  char32_t code;
  std::size_t length; // 0 for an ill-formed sequence
};

// Decodes one scalar value at `pos`; an ill-formed sequence has length 0.
Decoded decode(std::string_view s, std::size_t pos) {
  utf8proc_int32_t code = 0;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos);
  const utf8proc_ssize_t n = utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(s.size() - pos), &code);
  if (n <= 0) {
    return {0, 0};
  }
  return {static_cast<char32_t>(code), static_cast<std::size_t>(n)};
}

bool is_cased(char32_t c) {
  const auto code = static_cast<utf8proc_int32_t>(c);
  return utf8proc_islower(code) || utf8proc_isupper(code) || utf8proc_category(code) == UTF8PROC_CATEGORY_LT;
}

bool is_case_ignorable(char32_t c) {
  switch (c) {
  case U'\'':
  case U'.':
  case U':':
  case U'^':
  case U'`':
  case 0xA8:
  case 0xAD:
  case 0xAF:
  case 0xB4:
  case 0xB7:
  case 0xB8:
  case 0x2018:
  case 0x2019:
  case 0x2024:
  case 0x2027:
    return true;
  default:
    break;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
  case UTF8PROC_CATEGORY_MN:
  case UTF8PROC_CATEGORY_ME:
  case UTF8PROC_CATEGORY_CF:
  case UTF8PROC_CATEGORY_LM:
  case UTF8PROC_CATEGORY_SK:
    return true;
  default:
    return false;
  }
}

// Final sigma: preceded by a cased letter and not followed by one, case
// ignorable characters skipped on both sides.
bool is_final_sigma(const std::vector<std::optional<char32_t>>& chars, std::size_t at) {
  bool before = false;
  for (std::size_t i = at; i-- > 0;) {
    if (!chars[i] || !is_case_ignorable(*chars[i])) {
      before = chars[i] && is_cased(*chars[i]);
      break;
    }
  }
  if (!before) {
    return false;
  }
  for (std::size_t i = at + 1; i < chars.size(); ++i) {
    if (!chars[i] || !is_case_ignorable(*chars[i])) {
      return !(chars[i] && is_cased(*chars[i]));
    }
  }
  return true;
}

} // namespace

void append_utf8(std::string& out, char32_t c) {
  utf8proc_uint8_t buf[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos; // ASCII: the common case, no decoding needed
      continue;
    }
    const Decoded d = decode(text, pos);
    if (d.length == 0) {
      return false;
    }
    pos += d.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode(bytes, pos);
    if (d.length == 0) {
      out += "\xEF\xBF\xBD";
      ++pos;
    } else {
      out.append(bytes.substr(pos, d.length));
      pos += d.length;
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode(text, begin);
    if (d.length == 0 || !is_unicode_space(d.code)) {
      break;
    }
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) {
      --start;
    }
    const Decoded d = decode(text, start);
    if (d.length != end - start || !is_unicode_space(d.code)) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string to_lower_unicode(std::string_view text) {
  // Decode first: the final-sigma rule looks at both neighbours.
  std::vector<std::optional<char32_t>> chars;
  std::vector<std::string_view> raw;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode(text, pos);
    if (d.length == 0) {
      chars.emplace_back(std::nullopt);
      raw.push_back(text.substr(pos, 1));
      ++pos;
    } else {
      chars.emplace_back(d.code);
      raw.push_back(text.substr(pos, d.length));
      pos += d.length;
    }
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (!chars[i]) {
      out.append(raw[i]);
      continue;
    }
    const char32_t c = *chars[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    } else if (c == 0x130) {
      out += "i\xCC\x87";
    } else if (c == 0x3A3) {
      append_utf8(out, is_final_sigma(chars, i) ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return out;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 32);
    }
  }
  return out;
}

std::string to_upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 32);
    }
  }
  return out;
}

namespace {

// The length of the run of printable ASCII (0x20 to 0x7E) `text` starts with.
std::size_t printable_ascii_prefix(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  // Eight bytes at a time. With the high bits masked off no byte carries
  // into the next: the high bit of (b & 0x7F) + 0x60 is clear below 0x20,
  // that of (b & 0x7F) + 0x01 is set at 0x7F, and b's own is set at 0x80 and
  // above.
  constexpr std::uint64_t k_ones = 0x0101010101010101u;
  constexpr std::uint64_t k_high = 0x8080808080808080u;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p + i, 8);
    const std::uint64_t low7 = word & ~k_high;
    const std::uint64_t bad = word | ~(low7 + k_ones * 0x60) | (low7 + k_ones);
    if ((bad & k_high) != 0) {
      break;
    }
  }
  while (i < n && p[i] >= 0x20 && p[i] < 0x7F) {
    ++i;
  }
  return i;
}

bool needs_escape(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

std::string terminal_safe(std::string_view text) {
  std::string out;
  append_terminal_safe(out, text);
  return out;
}

void append_terminal_safe(std::string& out, std::string_view text) {
  // Printable ASCII, the common case, is copied a run at a time.
  const std::size_t plain = printable_ascii_prefix(text);
  out.append(text.data(), plain);
  if (plain == text.size()) {
    return;
  }
  out.reserve(out.size() + text.size() - plain);
  for (std::size_t pos = plain; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x20 && byte < 0x7F) {
      out.push_back(static_cast<char>(byte));
      ++pos;
      continue;
    }
    const Decoded d = decode(text, pos);
    if (d.length == 0) {
      out += "\xEF\xBF\xBD";
      ++pos;
      continue;
    }
    if (needs_escape(d.code)) {
      static constexpr char k_hex[] = "0123456789abcdef";
      const auto code = static_cast<std::uint32_t>(d.code);
      if (code < 0x80) {
        out += {'\\', 'x', k_hex[code >> 4], k_hex[code & 0xF]};
      } else {
        out += {'\\',
                'u',
                k_hex[(code >> 12) & 0xF],
                k_hex[(code >> 8) & 0xF],
                k_hex[(code >> 4) & 0xF],
                k_hex[code & 0xF]};
      }
    } else {
      out.append(text.substr(pos, d.length));
    }
    pos += d.length;
  }
}

std::string single_line(std::string_view text, std::size_t count) {
  const std::string_view kept = first_scalars(text, count);
  std::string out = terminal_safe(kept);
  if (kept.size() < text.size()) {
    out += "\u2026";
  }
  return out;
}

std::string_view first_scalars(std::string_view text, std::size_t count) {
  // ASCII bytes are one scalar value each.
  std::size_t pos = 0;
  const std::size_t ascii_end = std::min(count, text.size());
  while (pos < ascii_end && static_cast<unsigned char>(text[pos]) < 0x80) {
    ++pos;
  }
  for (std::size_t n = pos; n < count && pos < text.size(); ++n) {
    const Decoded d = decode(text, pos);
    pos += d.length == 0 ? 1 : d.length;
  }
  return text.substr(0, pos);
}

} // namespace vantle
