#include "util/time.h"

#include <cmath>
#include <ctime>
#include <limits>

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
