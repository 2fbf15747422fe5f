// `vantle daemon`: start-up, then one poll or the loop.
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
  const FastLaneRead fast = [&io, &log_of](DaemonState& s, const Awaited& awaited) {
    return read_awaited(s, io.clock, log_of(s), awaited);
  };
  run_host_loops(
      states, io.clock, poll, log_line, [] { return true; }, fast);
  return 0;
}

} // namespace vantle
