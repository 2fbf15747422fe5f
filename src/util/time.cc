#include "util/time.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace vantle {
namespace {

struct LocalTime {
  int year, month, day, hour, minute, second;
};

LocalTime local_time(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) {
    return {1970, 1, 1, 0, 0, 0};
  }
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

bool digits(std::string_view s, std::size_t from, std::size_t count, int& out) {
  if (from + count > s.size()) {
    return false;
  }
  int v = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return false;
    }
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ') || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  int year = 0;
  if (s[0] == '+' || s[0] == '-') {
    int three = 0;
    if (!digits(s, 1, 3, three)) {
      return std::nullopt;
    }
    year = s[0] == '-' ? -three : three;
  } else if (!digits(s, 0, 4, year)) {
    return std::nullopt;
  }
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(s, 5, 2, month) || !digits(s, 8, 2, day) || !digits(s, 11, 2, hour) || !digits(s, 14, 2, minute) ||
      !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      ++pos;
    }
  }
  std::int64_t offset = 0;
  std::string_view rest = s.substr(pos);
  if (rest.empty() || rest == "Z" || rest == "z") {
    offset = 0;
  } else if (rest[0] == '+' || rest[0] == '-') {
    std::string hhmm;
    for (char c : rest.substr(1)) {
      if (c != ':') {
        hhmm.push_back(c);
      }
    }
    int hh = 0, mm = 0;
    if (hhmm.size() != 4 || !digits(hhmm, 0, 2, hh) || !digits(hhmm, 2, 2, mm)) {
      return std::nullopt;
    }
    offset = (rest[0] == '-' ? -1 : 1) * (static_cast<std::int64_t>(hh) * 3600 + mm * 60);
  } else {
    return std::nullopt;
  }
  const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

} // namespace

std::int64_t saturating_i64(double seconds) {
  if (std::isnan(seconds)) {
    return 0;
  }
  constexpr double k_max = 9223372036854775807.0; // rounds to 2^63
  if (seconds >= k_max) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (seconds <= -k_max) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(seconds);
}

double system_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns < 0) {
    return 0.0;
  }
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

double monotonic_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string format_local_datetime(std::int64_t unix_seconds) {
  const LocalTime t = local_time(unix_seconds);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string format_local_clock(std::int64_t unix_seconds) {
  const LocalTime t = local_time(unix_seconds);
  return fmt::format("{:02}:{:02}", t.hour, t.minute);
}

std::string format_local_when(std::int64_t unix_seconds, std::int64_t now) {
  const LocalTime t = local_time(unix_seconds);
  const LocalTime today = local_time(now);
  if (t.year == today.year && t.month == today.month && t.day == today.day) {
    return fmt::format("{:02}:{:02}", t.hour, t.minute);
  }
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute);
}

std::optional<std::int64_t> parse_time(std::string_view text) {
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
    std::int64_t v = 0;
    for (char c : text) {
      const int d = c - '0';
      if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10) {
        return std::nullopt;
      }
      v = v * 10 + d;
    }
    return v;
  }
  return parse_rfc3339(text);
}

namespace {

// The seconds in one of the unit (1 without one) and the number before it.
std::uint64_t split_unit(std::string_view& text) {
  if (text.empty()) {
    return 1;
  }
  switch (text.back()) {
  case 's':
    text.remove_suffix(1);
    return 1;
  case 'm':
    text.remove_suffix(1);
    return 60;
  case 'h':
    text.remove_suffix(1);
    return 3600;
  default:
    return 1;
  }
}

} // namespace

std::optional<std::uint64_t> parse_whole_duration(std::string_view text) {
  const std::uint64_t unit = split_unit(text);
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  if (value > std::numeric_limits<std::uint64_t>::max() / unit) {
    return std::nullopt;
  }
  return value * unit;
}

std::optional<double> parse_positive_duration(std::string_view text) {
  const std::uint64_t unit = split_unit(text);
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string number(text);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(number.c_str(), &end) * static_cast<double>(unit);
  if (end != number.c_str() + number.size() || errno != 0 || !std::isfinite(value) || value <= 0) {
    return std::nullopt;
  }
  return value;
}

} // namespace vantle
