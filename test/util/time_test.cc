#include "util/time.h"

#include <cmath>
#include <ctime>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "support/temp.h"

namespace vantle {
namespace {

TEST(Time, ParseTime) {
  const std::int64_t base = 1'700'000'000; // 2023-11-14T22:13:20Z
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"1700000000", base},
      {"0", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {"2023-11-14T22:13:20Z", base},
      {"2023-11-14T22:13:20z", base},
      {"2023-11-14 22:13:20", base},
      {"2023-11-14T22:13:20.999Z", base},
      {"2023-11-14T22:13:20.Z", base},
      {"2023-11-15T00:13:20+02:00", base},
      {"2023-11-15T00:13:20+0200", base},
      {"2023-11-14T21:13:20-01:00", base},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"2016-12-31T23:59:60Z", 1483228800},
      {"2000-02-29T00:00:00Z", 951782400},
      {"+000-01-01T00:00:00Z", -62167219200},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"soon", std::nullopt},
      {"2023-13-14T22:13:20Z", std::nullopt},
      {"2023-11-32T22:13:20Z", std::nullopt},
      {"2023-11-14T24:00:00Z", std::nullopt},
      {"2023-11-14T22:13:61Z", std::nullopt},
      {"2023-11-14X22:13:20Z", std::nullopt},
      {"2023-11-14T22:13:20+2", std::nullopt},
      {"2023-11-14T22:13:20+02:00:00", std::nullopt},
      {"2023-11-14T22:13:20 Z", std::nullopt},
      {"2023-11-14T22:13", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_time(text), expected) << text;
  }
  // An offset of plus two hours is two hours earlier than the same text in UTC.
  EXPECT_EQ(*parse_time("2024-05-01T12:00:00Z") - *parse_time("2024-05-01T12:00:00+02:00"), 7200);
}

TEST(Time, WholeDurations) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::string_view text;
    std::optional<std::uint64_t> seconds;
  } cases[] = {
      {"0", 0},
      {"90", 90},
      {"90s", 90},
      {"10m", 600},
      {"1h", 3600},
      {"0h", 0},
      {"007m", 420},
      {"18446744073709551615", max},
      {"18446744073709551615s", max},
      {"307445734561825860m", 307445734561825860ull * 60},
      {"5124095576030431h", 5124095576030431ull * 3600},
      // Past 2^64-1 seconds, before or after the unit.
      {"18446744073709551616", std::nullopt},
      {"307445734561825861m", std::nullopt},
      {"5124095576030432h", std::nullopt},
      {"99999999999999999999999h", std::nullopt},
      {"", std::nullopt},
      {"s", std::nullopt},
      {"m", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"-5m", std::nullopt},
      {"1.5m", std::nullopt},
      {"1e3", std::nullopt},
      {"10 m", std::nullopt},
      {" 10m", std::nullopt},
      {"10M", std::nullopt},
      {"10ms", std::nullopt},
      {"1h30m", std::nullopt},
      {"10d", std::nullopt},
      {"10ss", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_whole_duration(c.text), c.seconds) << c.text;
  }
}

TEST(Time, PositiveDurations) {
  const struct {
    std::string_view text;
    std::optional<double> seconds;
  } cases[] = {
      {"90", 90},
      {"90s", 90},
      {"0.5", 0.5},
      {"1.5m", 90},
      {"2m", 120},
      {"0.25h", 900},
      {"1e3", 1000},
      {"1e-3s", 0.001},
      {"0", std::nullopt},
      {"0m", std::nullopt},
      {"-1", std::nullopt},
      {"-1m", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"infm", std::nullopt},
      {"0x10", std::nullopt},
      {"", std::nullopt},
      {"s", std::nullopt},
      {"1e999", std::nullopt},
      {"1e308h", std::nullopt},
      {"1e-999", std::nullopt},
      {"2 m", std::nullopt},
      {"2mm", std::nullopt},
      {"1h30m", std::nullopt},
      {"5x", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_positive_duration(c.text), c.seconds) << c.text;
  }
}

TEST(Time, SaturatingConversion) {
  EXPECT_EQ(saturating_i64(12.9), 12);
  EXPECT_EQ(saturating_i64(-12.9), -12);
  EXPECT_EQ(saturating_i64(std::nan("")), 0);
  EXPECT_EQ(saturating_i64(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_i64(-1e300), std::numeric_limits<std::int64_t>::min());
}

TEST(Time, LocalFormatting) {
  test::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  EXPECT_EQ(format_local_datetime(1'700'000'000), "2023-11-14 22:13:20");
  EXPECT_EQ(format_local_clock(1'700'000'000), "22:13");
  EXPECT_EQ(format_local_clock(0), "00:00");
  // A time on another day carries its date, whichever way it lies.
  EXPECT_EQ(format_local_when(1'700'000'000, 1'700'000'000 - 3600), "22:13");
  EXPECT_EQ(format_local_when(1'700'000'000 + 7200, 1'700'000'000), "2023-11-15 00:13");
  EXPECT_EQ(format_local_when(1'700'000'000 - 86'400, 1'700'000'000), "2023-11-13 22:13");
  EXPECT_EQ(format_local_when(99'999'999'999, 1'700'000'000), "5138-11-16 09:46");
}

TEST(Time, FromTheFutureAllowsAMinuteOfSlack) {
  EXPECT_FALSE(from_the_future(1060, 1000));
  EXPECT_TRUE(from_the_future(1060.5, 1000));
  EXPECT_FALSE(from_the_future(0, 1000));
  EXPECT_LT(monotonic_now(), monotonic_now() + 1); // readable, never stepping: only its differences matter
}

} // namespace
} // namespace vantle
