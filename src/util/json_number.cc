/*
 * Finds where a JSON number ends and turns its text into a 64-bit integer or a double. These are
 * separate steps: the scan checks the grammar and moves the position, and the conversion relies on
 * being given just the text the scan passed over. A one-step shortcut covers short plain integers
 * and leaves the rest to the two steps.
 */
#include "util/json_number.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace vantle {
namespace {

bool digits(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    ++pos;
  }
  return pos > start;
}

bool at(std::string_view text, std::size_t pos, char c) { return pos < text.size() && text[pos] == c; }

} // namespace

bool scan_json_number(std::string_view text, std::size_t& pos) {
  if (at(text, pos, '-')) {
    ++pos;
  }
  if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') {
    return false;
  }
  // A leading zero stands alone: of "01" only the 0 is taken and the scan succeeds, leaving the 1
  // for the caller to deal with.
  if (text[pos] == '0') {
    ++pos;
  } else {
    digits(text, pos);
  }
  if (at(text, pos, '.')) {
    ++pos;
    if (!digits(text, pos)) {
      return false;
    }
  }
  if (at(text, pos, 'e') || at(text, pos, 'E')) {
    ++pos;
    if (at(text, pos, '+') || at(text, pos, '-')) {
      ++pos;
    }
    if (!digits(text, pos)) {
      return false;
    }
  }
  return true;
}

bool scan_small_json_integer(std::string_view text, std::size_t& pos, std::uint64_t& value) {
  std::size_t end = pos;
  std::uint64_t digits = 0; // 19 digits still fit: the loop stops there
  while (end != text.size() && end - pos <= 18 && text[end] >= '0' && text[end] <= '9') {
    digits = digits * 10 + static_cast<std::uint64_t>(text[end] - '0');
    ++end;
  }
  const std::size_t count = end - pos;
  // The test for zero digits comes first so that text[pos] is not read at the end of the text. For
  // 12.5 the loop stops at the '.' and the number is turned down, with `value` and `pos`
  // untouched.
  if (count == 0 || count > 18 || (text[pos] == '0' && count > 1) ||
      (end != text.size() && (text[end] == '.' || text[end] == 'e' || text[end] == 'E'))) {
    return false;
  }
  value = digits;
  pos = end;
  return true;
}

std::optional<JsonNumber> json_number_value(std::string_view number) {
  const char* const first = number.data();
  const char* const last = number.data() + number.size();
  const bool negative = !number.empty() && number[0] == '-';
  const bool integral =
      std::none_of(number.begin(), number.end(), [](char c) { return c == '.' || c == 'e' || c == 'E'; });
  if (integral) {
    if (negative) {
      std::int64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc()) {
        return v;
      }
    } else {
      std::uint64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc()) {
        return v;
      }
    }
  }
  // Integers too big for 64 bits arrive here as well: 18446744073709551616 becomes a double, as
  // does -9223372036854775809.
  double d = 0;
  const auto [end, ec] = std::from_chars(first, last, d);
  if (ec == std::errc::result_out_of_range) {
    if (number.find("e-") == std::string_view::npos && number.find("E-") == std::string_view::npos) {
      return std::nullopt;
    }
    return negative ? -0.0 : 0.0;
  }
  if (ec != std::errc() || end != last) {
    return std::nullopt;
  }
  return d;
}

} // namespace vantle
