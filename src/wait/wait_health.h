// Whether a running wait goes on, as the daemon's status file tells it.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "store/daemon_status.h"
#include "util/json.h"

namespace vantle {

// A wait goes on while the daemon is healthy (within the window its interval
// gives). When the daemon's process is gone but daemon.json still vouches for
// it, its service manager is probably restarting it (systemd after 30
// seconds, launchd after 10), so the wait gives it 45 seconds: a restart must
// not end every agent's wait.
class WaitHealth {
public:
  // Judges the daemon's polls of the host of the awaited item (`ref_host` as
  // in PrRef: "" for github.com).
  explicit WaitHealth(std::string ref_host = {}) : m_host(std::move(ref_host)) {}

  // Reads daemon.json afresh. Nothing while the wait may go on, else the
  // line to end it with ("vantle daemon stopped polling while waiting"...).
  std::optional<std::string> check(double now);

  // The same on daemon.json as given (the host's part of it): reads no
  // file, so a test or another front end can hand in any state.
  std::optional<std::string> judge(const DaemonStatus& daemon, double now);

private:
  std::string m_host;
  std::optional<double> m_gone_since;
};

} // namespace vantle
