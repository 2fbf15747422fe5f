// Times as given on command lines and in GitHub answers: decimal seconds or
// RFC 3339. A time that reads prints, in its canonical UTC form, as a text
// that reads as the same time, and formats as local time without fault.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "fuzz/support.h"
#include "util/time.h"

namespace {

// "YYYY-MM-DDTHH:MM:SSZ" for years 0 to 9999; nothing outside them.
std::optional<std::string> utc_text(std::int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr || tm.tm_year < -1900 || tm.tm_year > 9999 - 1900) {
    return std::nullopt;
  }
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  if (n != 20) { // years below 1000 print without padding on some systems
    return std::nullopt;
  }
  return std::string(text, n);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantle::fuzz::isolate_environment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantle;
  const std::optional<std::int64_t> seconds = parse_time(fuzz::as_text(data, size));
  if (!seconds) {
    return 0;
  }
  static_cast<void>(format_local_datetime(*seconds));
  static_cast<void>(format_local_clock(*seconds));
  if (const std::optional<std::string> text = utc_text(*seconds)) {
    fuzz::require(parse_time(*text) == seconds, "a time's UTC text reads as the same time");
  }
  return 0;
}
