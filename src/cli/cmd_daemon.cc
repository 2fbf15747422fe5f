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
  // One client per configured host; the polls read the first host's items.
  std::vector<HostClient> clients = make_github_clients(config);
  DaemonState state = start_daemon(std::move(clients.front()), config, io.clock);
  log_line(fmt::format("vantle daemon started (pid {}, home {})", ::getpid(), state_home().string()));
  const PollFunction poll = [&io](DaemonState& s) { return run_poll(s, io.clock, log_line); };
  if (once) {
    // A script or a service check must be able to tell a failed poll.
    return poll_iteration(state, config.interval, io.clock, poll, log_line).ok ? 0 : 1;
  }
  const FastLaneRead fast = [&io](DaemonState& s, const Awaited& awaited) {
    return read_awaited(s, io.clock, log_line, awaited);
  };
  run_loop(
      state, io.clock, poll, log_line, [] { return true; }, fast);
  return 0;
}

} // namespace vantle
