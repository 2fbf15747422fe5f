// `vantle daemon`: start-up, then one poll or the loop.
#include <algorithm>
#include <atomic>
#include <csignal>

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cli/commands.h"
#include "daemon/iteration.h"
#include "daemon/loop.h"
#include "daemon/pr_poll.h"
#include "github/github_client.h"
#include "store/daemon_lock.h"
#include "store/paths.h"

namespace vantle {
namespace {

// The signal that asked the daemon to stop; 0 while none did.
volatile std::sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int signal_number) { g_stop_signal = signal_number; }

// The clock the daemon runs on: its sleeps end early once a stop signal has
// arrived, so that the daemon stops within a fraction of its tick.
class StoppableClock final : public Clock {
public:
  explicit StoppableClock(Clock& inner) : m_inner(inner) {}
  double now() override { return m_inner.now(); }
  double monotonic() override { return m_inner.monotonic(); }
  void sleep(double seconds) override {
    constexpr double k_slice = 0.1;
    const double end = m_inner.monotonic() + seconds;
    while (g_stop_signal == 0) {
      const double left = end - m_inner.monotonic();
      if (!(left > 0)) {
        return;
      }
      m_inner.sleep(std::min(left, k_slice));
    }
  }

private:
  Clock& m_inner;
};

const char* signal_name(int signal_number) {
  switch (signal_number) {
  case SIGTERM:
    return "SIGTERM";
  case SIGINT:
    return "SIGINT";
  case SIGHUP:
    return "SIGHUP";
  default:
    return "a signal";
  }
}

} // namespace

CommandResult cmd_daemon(bool once, const Config& config, Io& io) {
  // Two daemons on one state directory would spend the API budget twice and
  // write every event twice: the second one stops here, before it writes
  // anything. The lock is held until the process ends.
  Result<DaemonLock, DaemonLockError> lock = lock_daemon();
  if (!lock) {
    io.err.print("{}\n", lock.error().message);
    return 1;
  }
  std::vector<HostClient> clients = make_github_clients(config);
  // With several hosts, each host's loop keeps its keys of daemon.json on
  // one board.
  std::shared_ptr<StatusBoard> board = clients.size() > 1 ? std::make_shared<StatusBoard>(config.hosts) : nullptr;
  std::vector<DaemonState> states;
  for (HostClient& client : clients) {
    states.push_back(start_daemon(std::move(client), config, io.clock, board));
  }
  log_line(fmt::format("vantle daemon started (pid {}, home {})", ::getpid(), state_home().string()));
  for (const std::string& warning : config.warnings) {
    log_line(warning);
  }
  const std::string first = states.front().host;
  const auto log_of = [&first](const DaemonState& s) { return host_log(log_line, s.host, s.host == first); };
  const PollFunction poll = [&io, &log_of](DaemonState& s) { return run_poll(s, io.clock, log_of(s)); };
  if (once) {
    // A script or a service check must be able to tell a failed poll: every
    // host is polled once, and any failure fails the run.
    bool ok = true;
    for (DaemonState& state : states) {
      ok = poll_iteration(state, config.interval, io.clock, poll, log_of(state)).ok && ok;
    }
    return ok ? 0 : 1;
  }
  // SIGTERM (`vantle stop`, a service manager) and SIGINT end the loop at
  // its next tick: the poll under way finishes, the stop is logged.
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  StoppableClock clock(io.clock);
  const PollFunction stoppable_poll = [&clock, &log_of](DaemonState& s) { return run_poll(s, clock, log_of(s)); };
  const FastLaneRead fast = [&clock, &log_of](DaemonState& s, const Awaited& awaited) {
    return read_awaited(s, clock, log_of(s), awaited);
  };
  run_host_loops(
      states, clock, stoppable_poll, log_line, [] { return g_stop_signal == 0; }, fast);
  log_line(fmt::format("vantle daemon stopped (pid {}, {})", ::getpid(), signal_name(g_stop_signal)));
  return 0;
}

} // namespace vantle
