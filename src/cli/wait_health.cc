#include "cli/wait_health.h"

#include "daemon/health.h"
#include "util/text.h"

namespace vantle {
namespace {

constexpr double k_restart_grace = 45;

} // namespace

std::optional<std::string> WaitHealth::check(double now) {
  const auto daemon = load_daemon_status(m_host);
  const double window = health_window(daemon);
  if (daemon_healthy(daemon, window, now)) {
    m_gone_since.reset();
    return std::nullopt;
  }
  if (restart_pending(daemon, window, now)) {
    if (!m_gone_since) {
      m_gone_since = now;
    }
    if (now - *m_gone_since < k_restart_grace) {
      return std::nullopt;
    }
  }
  return terminal_safe(stopped_polling_message(daemon, now));
}

} // namespace vantle
