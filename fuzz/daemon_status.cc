// daemon.json through the health tests the commands use. The `pid` is never
// probed as given: a value the tests would accept (1..2^31-1) is replaced by
// this process's own pid, and any other must be refused without a probe.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <unistd.h>

#include "fuzz/support.h"
#include "store/daemon_status.h"
#include "store/paths.h"
#include "wait/health.h"

namespace {

constexpr double k_max_pid = 2147483647;

// Whether the health tests would read this pid value as a process id.
bool pid_in_range(const vantle::Json& pid) {
  if (pid.is_number_unsigned()) {
    return pid.get<std::uint64_t>() >= 1 && pid.get<std::uint64_t>() <= static_cast<std::uint64_t>(k_max_pid);
  }
  if (pid.is_number_integer()) {
    return pid.get<std::int64_t>() >= 1 && pid.get<std::int64_t>() <= static_cast<std::int64_t>(k_max_pid);
  }
  if (pid.is_number_float()) {
    const double t = std::trunc(pid.get<double>());
    return t >= 1 && t <= k_max_pid;
  }
  return false;
}

// The clock readings to judge the status at: two fixed ones and each number
// in the status itself, with a second either side, so the fuzzer reaches
// every boundary the tests draw.
std::vector<double> clocks_for(const vantle::Json& status) {
  std::vector<double> clocks = {0, 1'700'000'000.0};
  for (const auto& [key, value] : status.items()) {
    if (value.is_number()) {
      const double at = value.get<double>();
      clocks.insert(clocks.end(), {at - 1, at, at + 1});
    }
  }
  return clocks;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantle::fuzz::isolate_environment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantle;
  static const std::filesystem::path path = daemon_status_path();
  fuzz::write_bytes(path, data, size);
  Json raw = daemon_status_json(load_daemon_status());
  fuzz::require(raw.is_object(), "the status is always an object");
  // What the reader made of the file reads back as the same record.
  fuzz::require(daemon_status_json(parse_daemon_status(raw)) == raw, "a status read and written back is unchanged");

  const bool own_pid = raw.contains("pid") && pid_in_range(raw["pid"]);
  if (own_pid) {
    const double own = static_cast<double>(::getpid());
    raw["pid"] = raw["pid"].is_number_float() ? Json(own + 0.5) : Json(::getpid());
  }
  const DaemonStatus status = parse_daemon_status(raw);
  if (own_pid) {
    fuzz::require(pid_alive(status), "the process's own pid is alive");
  } else {
    fuzz::require(!pid_alive(status), "a pid out of range is never probed");
  }

  const double window = health_window(status);
  fuzz::require(window >= 300, "the health window is at least five minutes");
  for (const double now : clocks_for(raw)) {
    static_cast<void>(is_polling(status, now));
    static_cast<void>(is_rate_paused(status, now));
    static_cast<void>(is_degraded(status, now));
    // A longer allowed age never makes a healthy daemon unhealthy.
    if (daemon_healthy(status, 300, now)) {
      fuzz::require(daemon_healthy(status, window, now), "health holds for a longer window");
    }
  }
  return 0;
}
