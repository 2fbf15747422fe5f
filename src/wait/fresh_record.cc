/*
 * Words the answers given when a record is missing, refused, absent or old, and judges whether the
 * daemon can be expected to supply a better one. The daemon's status is loaded anew for each
 * judgement, so nothing is remembered between calls. Refusal and daemon messages go through
 * terminal_safe before they are shown.
 */
#include "wait/fresh_record.h"

#include <fmt/format.h>

#include "util/text.h"
#include "wait/health.h"

namespace vantle {

std::string no_such_pr_line(std::string_view ref) {
  return fmt::format("{}: GitHub has no such pull request (typo, or no access)", ref);
}

std::string no_such_commit_line(std::string_view ref) {
  return fmt::format("{}: GitHub has no such commit (typo, or not pushed yet)", ref);
}

void print_refused(std::string_view ref, const Refusal& refusal, Io& io) {
  io.err.print("{}\n", terminal_safe(refusal_text(ref, refusal.message)));
}

bool daemon_answers(double now, std::string_view ref_host) {
  return daemon_healthy(load_daemon_status(ref_host), k_state_health_age, now);
}

std::optional<double> wake_daemon_without_token(Io& io, std::string_view ref_host) {
  // A tick of the daemon, a run of gh and the write of daemon.json.
  constexpr double k_grace = 6;
  constexpr double k_step = 0.25;
  const DaemonStatus before = load_daemon_status(ref_host);
  // Only a live daemon that lacks a token is worth nudging here; for others the caller gets
  // nothing at once, without a sleep.
  if (!before.waiting_for_token || !pid_alive(before)) {
    return std::nullopt;
  }
  touch_nudge();
  const double t0 = io.clock.now();
  // 6 / 0.25 gives 24, so there are at most 25 looks, the last about 6 seconds after the nudge.
  // Counting steps keeps the bound even if the clock is set back.
  for (int step = 0; step <= static_cast<int>(k_grace / k_step); ++step) {
    const DaemonStatus now = load_daemon_status(ref_host);
    if (daemon_healthy(now, k_state_health_age, io.clock.now())) {
      return t0;
    }
    // Gone, or it asked gh since the nudge and still has no token.
    if (!pid_alive(now) || (now.waiting_for_token && now.waiting_for_token->value() >= t0)) {
      return std::nullopt;
    }
    io.clock.sleep(k_step);
  }
  return std::nullopt;
}

void note_unhealthy_daemon(Io& io) {
  if (!io.err.is_terminal()) {
    return;
  }
  const double now = io.clock.now();
  const DaemonStatus status = load_daemon_status();
  if (!daemon_healthy(status, k_state_health_age, now)) {
    io.err.print("{}{}\n", terminal_safe(unhealthy_message(status, now)), start_hint(status));
  }
}

std::string age_note(std::int64_t fetched_at, double now) {
  const std::int64_t age = saturating_i64(now - static_cast<double>(fetched_at));
  // The age is negative in this case: fetched at 1100 and read at 1000 gives -100, shown as 100s
  // ahead.
  if (from_the_future(static_cast<double>(fetched_at), now)) {
    return fmt::format("(fetched {}s ahead of this clock: the system clock looks wrong)", -age);
  }
  return fmt::format("({}s old)", age);
}

std::string no_data_line(std::string_view label, double now, std::string_view ref_host) {
  const auto status = load_daemon_status(ref_host);
  if (daemon_healthy(status, k_state_health_age, now)) {
    return fmt::format("{}: no data yet (is `vantle daemon` running? see `vantle status`)", label);
  }
  return fmt::format("{}: no data yet: {}{}", label, terminal_safe(unhealthy_message(status, now)), start_hint(status));
}

} // namespace vantle
