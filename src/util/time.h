// Time conversion and formatting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// How far ahead of the clock reading a time written earlier may lie before
// it counts as written by a clock gone wrong (this one or the writer's).
inline constexpr double k_clock_slack = 60;

// True when `t` lies more than k_clock_slack seconds after `now`.
inline bool from_the_future(double t, double now) { return t - now > k_clock_slack; }

// Truncates toward zero, saturating at the signed 64-bit limits; 0 for NaN.
std::int64_t saturating_i64(double seconds);

// The real-time clock as Unix seconds with the fraction; 0 before 1970.
double system_now();

// The monotonic clock in seconds: it never steps when the real-time clock is
// set, so intervals are measured on it.
double monotonic_now();

// Local time of a Unix time as "YYYY-MM-DD HH:MM:SS" and as "HH:MM".
std::string format_local_datetime(std::int64_t unix_seconds);
std::string format_local_clock(std::int64_t unix_seconds);

// "HH:MM" when the time falls on the same local day as `now`, else
// "YYYY-MM-DD HH:MM": a time on another day never passes for today's.
std::string format_local_when(std::int64_t unix_seconds, std::int64_t now);

// Unix seconds from a text of decimal digits or an RFC 3339 timestamp
// (fractions ignored, "Z" or a +-HHMM offset). Absent when it reads neither.
std::optional<std::int64_t> parse_time(std::string_view text);

// The forms a duration may take, for error messages: "90, 90s, 10m or 1h".
inline constexpr std::string_view k_duration_forms = "90, 90s, 10m or 1h";

// Whole seconds from a duration: decimal digits with an optional unit, 's'
// (seconds), 'm' (minutes) or 'h' (hours). Absent for anything else: an
// empty text, a sign, a fraction, spaces, another unit, or a value past
// 2^64-1 seconds.
std::optional<std::uint64_t> parse_whole_duration(std::string_view text);

// Seconds above 0 from a duration: a plain decimal number (a fraction and
// an exponent allowed: "0.5", "1e3") with the same optional unit. Absent for
// 0, a negative number, "nan", "inf", hexadecimal forms and anything whose
// seconds are not finite.
std::optional<double> parse_positive_duration(std::string_view text);

} // namespace vantle
