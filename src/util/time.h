// Time conversion and formatting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// Truncates toward zero, saturating at the signed 64-bit limits; 0 for NaN.
std::int64_t saturating_i64(double seconds);

// The real-time clock as Unix seconds with the fraction; 0 before 1970.
double system_now();

// Local time of a Unix time as "YYYY-MM-DD HH:MM:SS" and as "HH:MM".
std::string format_local_datetime(std::int64_t unix_seconds);
std::string format_local_clock(std::int64_t unix_seconds);

// Unix seconds from a text of decimal digits or an RFC 3339 timestamp
// (fractions ignored, "Z" or a +-HHMM offset). Absent when it reads neither.
std::optional<std::int64_t> parse_time(std::string_view text);

} // namespace vantle
