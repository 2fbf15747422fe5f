/*
 * Weighs each daemon status against the outage remembered so far; a healthy one clears it.
 */
#include "wait/wait_health.h"

#include "util/text.h"
#include "wait/health.h"

namespace vantle {
namespace {

constexpr double k_restart_grace = 45;

} // namespace

std::optional<std::string> WaitHealth::check(double now) { return judge(load_daemon_status(m_host), now); }

std::optional<std::string> WaitHealth::judge(const DaemonStatus& daemon, double now) {
  const double window = health_window(daemon);
  if (daemon_healthy(daemon, window, now)) {
    m_gone_since.reset();
    return std::nullopt;
  }
  if (restart_pending(daemon, window, now)) {
    // Only the first sighting is kept, so repeated calls cannot stretch the grace: gone at 100,
    // the wait ends at 145.
    if (!m_gone_since) {
      m_gone_since = now;
    }
    if (now - *m_gone_since < k_restart_grace) {
      return std::nullopt;
    }
  }
  return terminal_safe(stopped_polling_message(daemon, now)) + start_hint(daemon);
}

} // namespace vantle
