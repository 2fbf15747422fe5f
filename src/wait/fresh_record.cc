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

std::string age_note(std::int64_t fetched_at, double now) {
  const std::int64_t age = saturating_i64(now - static_cast<double>(fetched_at));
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
  return fmt::format("{}: no data yet: {}", label, terminal_safe(unhealthy_message(status, now)));
}

} // namespace vantle
