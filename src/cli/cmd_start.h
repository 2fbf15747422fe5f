// `vantle start` and `vantle stop`: the daemon in the background without a
// service manager, logging into the state directory.
#pragma once

#include <cstdint>

#include "cli/commands.h"

namespace vantle {

// The log `vantle start` gives the daemon is moved aside to "daemon.log.old"
// at the next start once it is this large.
inline constexpr std::uintmax_t k_daemon_log_cap = 8 * 1024 * 1024;

// How long start waits for the new daemon to write its pid into
// daemon.json, and stop for the daemon to end.
inline constexpr double k_start_stop_wait = 10;

// Starts `vantle daemon` of this executable in a session of its own, its
// output appended to daemon.log (0600), and waits until daemon.json names
// it: "vantle daemon started (pid N), log: PATH", status 0. A daemon already
// running on the state directory: "vantle daemon (pid N) is already running
// on HOME; `vantle stop` stops it", status 1; so is a daemon that ends at
// once (with its last log line) or does not show up in time.
CommandResult cmd_start(const Config& config, Io& io);

// Sends SIGTERM to the daemon of the state directory and waits until it has
// ended: "vantle daemon (pid N) stopped", status 0. No daemon running:
// "vantle daemon is not running (home HOME)", status 0 as well (what was
// asked for holds). One that outlives the wait, or cannot be signalled:
// status 1.
CommandResult cmd_stop(const Config& config, Io& io);

} // namespace vantle
