#include "daemon/loop.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "daemon/change_lane.h"
#include "daemon/iteration.h"
#include "daemon/token_retry.h"
#include "github/answer_limits.h"
#include "store/paths.h"
#include "util/files.h"
#include "util/text.h"
#include "util/time.h"

namespace vantle {

void log_line(std::string_view message) {
  // Messages carry GitHub's texts: a line feed must not forge a second line,
  // nor an escape sequence reach whoever reads the log on a terminal.
  const std::string line = fmt::format("{} {}\n", format_local_datetime(saturating_i64(system_now())),
                                       single_line(message, k_log_line_scalars));
  // The loops of several hosts log from their own threads: a line is never
  // split by another.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(1, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      const std::string failure = fmt::format("failed printing to stdout: {}\n", error_text(n < 0 ? errno : EIO));
      (void)!::write(2, failure.data(), failure.size());
      std::_Exit(1);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

DaemonState start_daemon(HostClient polled, const Config& config, Clock& clock, std::shared_ptr<StatusBoard> board) {
  DaemonState state;
  state.host = std::move(polled.host);
  state.client = std::move(polled.client);
  state.config = config;
  state.resolver = daemon_resolver(config.hosts);
  state.board = std::move(board);
  // Without a board the daemon polls one host, whose keys are the top level.
  const bool first = !state.board || config.hosts.empty() || config.hosts.front() == state.host;
  DaemonStatus& status = state.status;
  status = host_status(read_daemon_status_file(), state.host, first);
  // Other hosts' keys are the board's to write, and none are left behind
  // when hosts are taken out of the configuration.
  status.hosts.reset();
  status.others.erase("hosts");
  // A file an older version wrote may hold all of GitHub's rateLimit
  // object: only what the daemon reads is carried on.
  if (status.rate) {
    status.rate = json_member(kept_rate_limit(*status.rate));
  }
  if (status.last_error) {
    status.last_error = std::string(first_scalars(*status.last_error, 300));
  }
  status.pid = static_cast<std::int64_t>(::getpid());
  const double now = clock.now();
  status.started = now > 0 ? saturating_i64(now) : 0;
  // Written at once, before the first poll: a daemon restarted by its
  // service manager must not look dead (the old pid) in the meantime.
  status_write(state);
  return state;
}

namespace {

constexpr double k_tick = 2;
constexpr double k_nudge_after = 15;

// Nudges served so far by any host's loop: one loop deletes the file it
// serves, and the others learn of the nudge from here.
std::atomic<std::uint64_t> g_nudges_served{0};

// The nudge file's modification time when it is a regular file.
std::optional<double> nudge_mtime(const struct stat& st) {
  return S_ISREG(st.st_mode) ? std::optional<double>(stat_mtime(st)) : std::nullopt;
}

} // namespace

PollStart mark_poll_start(Clock& clock) {
  PollStart start;
  start.monotonic = clock.monotonic();
  start.wall = std::max(clock.now(), 0.0);
  start.nudges_served = g_nudges_served.load();
  struct stat st {};
  if (::lstat(nudge_path().c_str(), &st) == 0) {
    start.nudge = nudge_mtime(st);
  }
  return start;
}

bool take_nudge(const PollStart& start, double monotonic_now) {
  const std::filesystem::path nudge = nudge_path();
  // Another host's loop served a nudge since this poll began.
  if (start.nudges_served && g_nudges_served.load() != *start.nudges_served &&
      monotonic_now - start.monotonic >= k_nudge_after) {
    return true;
  }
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
  // A nudge that was there before the poll, untouched since, is old; one
  // touched since is new even when the clock has been set back meanwhile.
  const bool touched = modified > start.wall || !start.nudge || modified != *start.nudge;
  if (!touched || monotonic_now - start.monotonic < k_nudge_after) {
    return false;
  }
  ::unlink(nudge.c_str());
  ++g_nudges_served;
  return true;
}

Wake wait_for_next_poll(Clock& clock, const PollStart& start, std::int64_t interval,
                        const std::function<bool()>& keep_going, const BetweenPolls& between) {
  // At least one tick always passes, so even an interval of 0 never turns
  // into a busy loop against GitHub.
  do {
    clock.sleep(between.sleep_for ? std::clamp(between.sleep_for(), 0.01, k_tick) : k_tick);
    if (take_nudge(start, clock.monotonic())) {
      return Wake::nudged;
    }
    if (between.step) {
      if (const std::optional<std::int64_t> later = between.step(clock.monotonic() - start.monotonic)) {
        interval = *later;
      }
    }
  } while (clock.monotonic() - start.monotonic < static_cast<double>(interval) && keep_going());
  return Wake::due;
}

void run_loop(DaemonState& state, Clock& clock, const PollFunction& poll, const LogSink& log,
              const std::function<bool()>& keep_going, const FastLaneRead& fast) {
  std::int64_t previous = state.config.interval;
  while (keep_going()) {
    const PollStart start = mark_poll_start(clock);
    const std::int64_t interval = poll_iteration(state, previous, clock, poll, log).next;
    previous = interval;
    BetweenPolls between;
    if (fast) {
      // The fast lane's reads between polls; its next read may come sooner
      // than the tick, and must not wait for it.
      between.sleep_for = [&] { return std::min(fast_lane_due(state), change_lane_due(state)) - clock.monotonic(); };
      between.step = [&](double elapsed) -> std::optional<std::int64_t> {
        // The change checks first: an item they find changed is read at
        // once, and the fast lane then leaves it alone.
        std::optional<std::int64_t> pause = change_lane_tick(state, clock, fast, log);
        if (!pause) {
          pause = fast_lane_tick(state, clock, fast, log);
        }
        if (!pause) {
          return std::nullopt;
        }
        // The fast lane hit the rate limit: the next poll waits it out too.
        previous = *pause;
        return saturating_i64(elapsed) + *pause;
      };
    }
    // Without a token the next poll is due as soon as gh hands one out.
    between.step = [&state, &clock, &log,
                    fast_step = std::move(between.step)](double elapsed) -> std::optional<std::int64_t> {
      if (retry_token(state, clock, log)) {
        return saturating_i64(elapsed);
      }
      return fast_step ? fast_step(elapsed) : std::nullopt;
    };
    wait_for_next_poll(clock, start, interval, keep_going, between);
  }
}

LogSink host_log(const LogSink& log, const std::string& host, bool first) {
  if (first) {
    return log;
  }
  return [log, host](std::string_view message) { log(fmt::format("{}: {}", host, message)); };
}

void run_host_loops(std::vector<DaemonState>& states, Clock& clock, const PollFunction& poll, const LogSink& log,
                    const std::function<bool()>& keep_going, const FastLaneRead& fast) {
  // Each host's loop in its own thread, the first host's in this one. An
  // exception that escapes a loop is logged and the loop starts again a
  // minute later: no host stops being read because of one.
  const auto loop = [&](DaemonState& state, const LogSink& sink) {
    while (keep_going()) {
      try {
        run_loop(state, clock, poll, sink, keep_going, fast);
      } catch (const std::exception& e) {
        sink(fmt::format("loop crashed: {}; again in 60s", e.what()));
      } catch (...) {
        sink("loop crashed: unknown panic; again in 60s");
      }
      if (keep_going()) {
        clock.sleep(60);
      }
    }
  };
  std::vector<LogSink> logs;
  for (std::size_t i = 0; i < states.size(); ++i) {
    logs.push_back(host_log(log, states[i].host, i == 0));
  }
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < states.size(); ++i) {
    threads.emplace_back([&, i] { loop(states[i], logs[i]); });
  }
  if (!states.empty()) {
    loop(states.front(), logs.front());
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
}

} // namespace vantle
