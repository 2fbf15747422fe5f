#include "daemon/loop.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "daemon/iteration.h"
#include "store/json_file.h"
#include "store/paths.h"
#include "util/files.h"
#include "util/time.h"

namespace vantle {

void log_line(std::string_view message) {
  const std::string line =
      fmt::format("{} {}\n", format_local_datetime(saturating_i64(system_now())), message);
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(1, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      const std::string failure = fmt::format("failed printing to stdout: {}\n", std::strerror(n < 0 ? errno : EIO));
      (void)!::write(2, failure.data(), failure.size());
      std::_Exit(1);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

DaemonState start_daemon(std::unique_ptr<GitHubClient> client, const Config& config, Clock& clock) {
  DaemonState state;
  state.client = std::move(client);
  state.config = config;
  std::optional<Json> status = read_json_file(daemon_status_path());
  if (status && status->is_object()) {
    state.status = std::move(*status);
  }
  status_set(state, "pid", static_cast<std::int64_t>(::getpid()));
  const double now = clock.now();
  status_set(state, "started", now > 0 ? saturating_i64(now) : 0);
  // Written at once, before the first poll: a daemon restarted by its
  // service manager must not look dead (the old pid) in the meantime.
  status_write(state);
  return state;
}

bool take_nudge(double poll_start, double now) {
  const std::filesystem::path nudge = nudge_path();
  struct stat st {};
  if (::lstat(nudge.c_str(), &st) != 0) {
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    // A FIFO or link in its place would keep every command from nudging;
    // removing it lets the next touch create the file again.
    ::unlink(nudge.c_str());
    return false;
  }
  const double modified = stat_mtime(st);
  if (!(modified > poll_start) || now - poll_start < 15) {
    return false;
  }
  ::unlink(nudge.c_str());
  return true;
}

namespace {

// One tick, or less when the next fast-lane read is due sooner: the read
// must not wait for the tick. A little time always passes.
double fast_lane_sleep(const DaemonState& state, double now) {
  return std::clamp(fast_lane_due(state) - now, 0.01, 2.0);
}

} // namespace

void run_loop(DaemonState& state, Clock& clock, const PollFunction& poll, const LogSink& log,
              const std::function<bool()>& keep_going, const FastLaneRead& fast) {
  std::int64_t previous = state.config.interval;
  while (keep_going()) {
    const double t0 = std::max(clock.now(), 0.0);
    std::int64_t interval = poll_iteration(state, previous, clock, poll, log).next;
    previous = interval;
    // At least one tick always passes, so even an interval of 0 never turns
    // into a busy loop against GitHub.
    do {
      clock.sleep(fast ? fast_lane_sleep(state, clock.now()) : 2);
      if (take_nudge(t0, clock.now())) {
        break;
      }
      if (const std::optional<std::int64_t> pause = fast_lane_tick(state, clock, fast, log)) {
        // The fast lane hit the rate limit: the next poll waits it out too.
        interval = saturating_i64(clock.now() - t0) + *pause;
        previous = *pause;
      }
    } while (clock.now() - t0 < static_cast<double>(interval) && keep_going());
  }
}

} // namespace vantle
