#include "wait/health.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include <signal.h>

#include <fmt/format.h>

#include "store/ref_types.h"
#include "util/time.h"

namespace vantle {
namespace {

constexpr double k_polling_stale = 900;
constexpr double k_rate_pause_grace = 120;
constexpr double k_min_window = 300;
constexpr std::int64_t k_max_pid = 2147483647;

// A status value counts only when it is a number other than zero; a missing
// key, null, text or 0 all mean "not set".
std::optional<double> set_number(const Member<StatusNumber>& member) {
  if (!member) {
    return std::nullopt;
  }
  const double number = member->value();
  if (number == 0) {
    return std::nullopt;
  }
  return number;
}

// The integer value of the pid, when it lies in 1..2^31-1. A float is
// truncated first; out-of-range values of any type are rejected before they
// are converted, so nothing wraps into a valid pid.
std::optional<pid_t> pid_of(const DaemonStatus& status) {
  if (!status.pid) {
    return std::nullopt;
  }
  const Json& value = status.pid->json();
  std::int64_t pid = 0;
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(k_max_pid)) {
      return std::nullopt;
    }
    pid = static_cast<std::int64_t>(u);
  } else if (value.is_number_integer()) {
    pid = value.get<std::int64_t>();
  } else {
    const double t = std::trunc(value.get<double>());
    if (!(t >= 1 && t <= static_cast<double>(k_max_pid))) {
      return std::nullopt;
    }
    pid = static_cast<std::int64_t>(t);
  }
  if (pid < 1 || pid > k_max_pid) {
    return std::nullopt;
  }
  return static_cast<pid_t>(pid);
}

} // namespace

DaemonStatus load_daemon_status() { return read_daemon_status_file(); }

DaemonStatus load_daemon_status(std::string_view ref_host) {
  DaemonStatus daemon = load_daemon_status();
  const std::string name(host_name(ref_host));
  if (daemon.hosts && daemon.hosts->contains(name)) {
    return host_status(daemon, name, false);
  }
  return daemon;
}

bool pid_alive(const DaemonStatus& status) {
  const std::optional<pid_t> pid = pid_of(status);
  if (!pid) {
    return false;
  }
  // A process of another user still counts: it exists, we may just not
  // signal it.
  return ::kill(*pid, 0) == 0 || errno == EPERM;
}

std::optional<FutureTime> future_poll_time(const DaemonStatus& status, double now) {
  const std::pair<const char*, const Member<StatusNumber>&> times[] = {{"last_poll", status.last_poll},
                                                                       {"last_poll_ok", status.last_poll_ok},
                                                                       {"last_poll_done", status.last_poll_done},
                                                                       {"polling_since", status.polling_since}};
  for (const auto& [key, time] : times) {
    if (const std::optional<double> t = set_number(time); t && from_the_future(*t, now)) {
      return FutureTime{key, *t - now};
    }
  }
  return std::nullopt;
}

std::string clock_message(const FutureTime& future) {
  return fmt::format("{} in daemon.json is {}s ahead of this clock: the system clock looks wrong (or was set back)",
                     future.key, saturating_i64(future.ahead));
}

// The tests below as the file alone answers them; each public test adds
// that the daemon's process is alive. A time from the future proves nothing:
// a daemon that ran with its clock a day ahead and died would otherwise look
// healthy for a day.
namespace {

std::optional<double> polling_by_file(const DaemonStatus& status, double now) {
  if (future_poll_time(status, now)) {
    return std::nullopt;
  }
  const std::optional<double> since = set_number(status.polling_since);
  return since && now - *since < k_polling_stale ? since : std::nullopt;
}

std::optional<double> paused_by_file(const DaemonStatus& status, double now) {
  if (future_poll_time(status, now)) {
    return std::nullopt;
  }
  const std::optional<double> until = set_number(status.rate_limited_until);
  return until && *until > now - k_rate_pause_grace ? until : std::nullopt;
}

std::optional<double> degraded_by_file(const DaemonStatus& status, double now) {
  if (future_poll_time(status, now)) {
    return std::nullopt;
  }
  const std::optional<double> since = set_number(status.degraded_since);
  if (!since) {
    return std::nullopt;
  }
  const double last_poll = set_number(status.last_poll).value_or(0);
  if (now - last_poll < health_window(status) && status.last_error_transient.value().value_or(false)) {
    return since;
  }
  return std::nullopt;
}

// The last poll that finished failed for good (not the network, not a 5xx,
// not a time-out, not the rate limit): GitHub rejected it, the token was
// refused, or a state file could not be written. Such a failure repeats at
// every poll, so the daemon is failing at once, whatever its last success:
// a wait then says why rather than waiting on data that no longer changes.
// A failure recorded before this process started counts for nothing (the
// new process may well succeed), and neither does a rate-limit pause.
bool failing_by_file(const DaemonStatus& status, double now) {
  if (!status.last_error || status.last_error->empty() || status.last_error_transient.value().value_or(false)) {
    return false;
  }
  const std::optional<double> at = set_number(status.last_error_at);
  const std::optional<double> last_poll = set_number(status.last_poll);
  if (!at || !last_poll || *at < *last_poll) {
    return false; // the last poll is not the failed one
  }
  if (const std::optional<double> ok = set_number(status.last_poll_ok); ok && *ok >= *at) {
    return false; // a success at the same second or later
  }
  if (const std::optional<double> started = set_number(status.started); started && *at < *started) {
    return false;
  }
  return !set_number(status.rate_limited_until) || !paused_by_file(status, now);
}

bool healthy_by_file(const DaemonStatus& status, double max_age, double now) {
  if (future_poll_time(status, now)) {
    return false;
  }
  if (failing_by_file(status, now)) {
    return false;
  }
  if (const std::optional<double> ok = set_number(status.last_poll_ok)) {
    const double done = set_number(status.last_poll_done).value_or(*ok);
    if (now - done < max_age) {
      return true;
    }
  }
  return polling_by_file(status, now) || paused_by_file(status, now) || degraded_by_file(status, now);
}

std::optional<double> if_alive(const DaemonStatus& status, std::optional<double> time) {
  return time && pid_alive(status) ? time : std::nullopt;
}

} // namespace

std::optional<double> is_polling(const DaemonStatus& status, double now) {
  return if_alive(status, polling_by_file(status, now));
}

std::optional<double> is_rate_paused(const DaemonStatus& status, double now) {
  return if_alive(status, paused_by_file(status, now));
}

double health_window(const DaemonStatus& status) {
  const std::optional<double> interval = set_number(status.interval);
  if (interval && 3 * *interval > k_min_window) {
    return 3 * *interval;
  }
  return k_min_window;
}

std::optional<double> is_degraded(const DaemonStatus& status, double now) {
  return if_alive(status, degraded_by_file(status, now));
}

// A daemon killed a minute ago left a recent success behind; only its process
// tells that nobody polls any more.
bool daemon_healthy(const DaemonStatus& status, double max_age, double now) {
  return healthy_by_file(status, max_age, now) && pid_alive(status);
}

bool restart_pending(const DaemonStatus& status, double max_age, double now) {
  return healthy_by_file(status, max_age, now) && !pid_alive(status);
}

bool daemon_healthy(double max_age, double now) { return daemon_healthy(load_daemon_status(), max_age, now); }

std::string unhealthy_message(const DaemonStatus& status, double now) {
  if (!pid_alive(status)) {
    return k_not_polling_message;
  }
  if (const std::optional<FutureTime> future = future_poll_time(status, now)) {
    return fmt::format("the vantle daemon (pid {}) is running but {}", *pid_of(status), clock_message(*future));
  }
  const std::string reason = status.last_error && !status.last_error->empty()
                                 ? *status.last_error
                                 : std::string("no recent successful poll (see `vantle status`)");
  return fmt::format("the vantle daemon (pid {}) is running but failing: {}", *pid_of(status), reason);
}

bool service_manager_answers() {
#if defined(__APPLE__)
  return true;
#else
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/') {
    return false;
  }
  const std::string dir(runtime);
  struct stat st {};
  return ::stat((dir + "/systemd/private").c_str(), &st) == 0 || ::stat((dir + "/bus").c_str(), &st) == 0;
#endif
}

std::string start_hint(const DaemonStatus& status) {
  if (pid_alive(status) || service_manager_answers()) {
    return {};
  }
  return fmt::format("\n{}", k_start_hint);
}

std::string stopped_polling_message(const DaemonStatus& status, double now) {
  std::string message = "vantle daemon stopped polling while waiting";
  if (pid_alive(status)) {
    message += ": " + unhealthy_message(status, now);
  }
  return message;
}

} // namespace vantle
