// Judging the daemon by its status file, as the commands do.
#pragma once

#include <optional>
#include <string>

#include "store/daemon_status.h"

namespace vantle {

// What the commands say when the daemon's process is gone.
inline constexpr const char* k_not_polling_message =
    "vantle daemon is not polling (see `vantle status`); start it with `vantle install-launchd` (macOS) or "
    "`vantle install-systemd` (Linux)";

// The line the "not polling" words gain where no service manager answers.
inline constexpr const char* k_start_hint =
    "no service manager answers here: `vantle start` runs the daemon in the background";

// Whether the user's service manager answers here: on macOS launchd; on
// Linux a systemd user manager, whose socket (or the user's bus) lies in
// XDG_RUNTIME_DIR. Looks at files only, so it costs no process.
bool service_manager_answers();

// "\n" and k_start_hint when the daemon's process is gone and no service
// manager answers, to follow the words of unhealthy_message or
// stopped_polling_message once they are made terminal-safe; empty otherwise.
std::string start_hint(const DaemonStatus& status);

// daemon.json; an empty status when it is missing, unreadable or not an
// object.
DaemonStatus load_daemon_status();

// daemon.json as the polls of one host left it, for an item of that host
// (`ref_host` as in PrRef: "" for github.com): the host's keys under "hosts"
// with the process's `pid` and `started` when the daemon keeps them there
// (a host after the first of several), otherwise the top level.
DaemonStatus load_daemon_status(std::string_view ref_host);

// `pid` lies in 1..2^31-1 and a signal-0 probe finds the process.
bool pid_alive(const DaemonStatus& status);

// A poll time of daemon.json that lies more than a minute ahead of now.
struct FutureTime {
  std::string key;  // "last_poll", "last_poll_ok", "last_poll_done" or "polling_since"
  double ahead = 0; // seconds
};

// The first of `last_poll`, `last_poll_ok`, `last_poll_done` and
// `polling_since` that lies more than 60 seconds ahead of now: a clock that
// was wrong when it was written, or is wrong now. A daemon.json holding one
// is never healthy (nor polling, paused or degraded).
std::optional<FutureTime> future_poll_time(const DaemonStatus& status, double now);

// "{key} in daemon.json is {N}s ahead of this clock: the system clock looks
// wrong (or was set back)".
std::string clock_message(const FutureTime& future);

// Each holds when its condition does, and then hands back the time it
// looked at (polling_since, rate_limited_until, degraded_since).
std::optional<double> is_polling(const DaemonStatus& status, double now);
std::optional<double> is_rate_paused(const DaemonStatus& status, double now);
std::optional<double> is_degraded(const DaemonStatus& status, double now);

// A live daemon process (`pid_alive`) that has a recent successful poll
// (younger than max_age seconds), or a poll in progress, a rate-limit pause
// or a transient degradation. A dead process is never healthy, however
// recent its last poll.
bool daemon_healthy(const DaemonStatus& status, double max_age, double now);

// The same on daemon.json read afresh.
bool daemon_healthy(double max_age, double now);

// daemon.json would pass `daemon_healthy` but its process is gone: a daemon
// that died a moment ago, or one its service manager is about to restart
// (the new process writes its pid at once).
bool restart_pending(const DaemonStatus& status, double max_age, double now);

// 3 x interval when that is set and exceeds 300, else 300.
double health_window(const DaemonStatus& status);

// What to tell a user whose daemon is not healthy: how to start it when its
// process is gone, or "the vantle daemon (pid N) is running but failing:
// {last_error}" when the process lives (installing it again would not help),
// or "... is running but " and the clock message when a poll time lies in
// the future.
std::string unhealthy_message(const DaemonStatus& status, double now);

// The line of a wait whose daemon stopped being healthy while it waited:
// "vantle daemon stopped polling while waiting", followed by ": " and the
// running-but-failing text when the process lives.
std::string stopped_polling_message(const DaemonStatus& status, double now);

} // namespace vantle
