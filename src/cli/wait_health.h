// Whether a running wait goes on, as the daemon's status file tells it.
#pragma once

#include <optional>
#include <string>

namespace vantle {

// A wait goes on while the daemon is healthy (within the window its interval
// gives). When the daemon's process is gone but daemon.json still vouches for
// it, its service manager is probably restarting it (systemd after 30
// seconds, launchd after 10), so the wait gives it 45 seconds: a restart must
// not end every agent's wait.
class WaitHealth {
public:
  // Reads daemon.json afresh. Nothing while the wait may go on, else the
  // line to end it with ("vantle daemon stopped polling while waiting"...).
  std::optional<std::string> check(double now);

private:
  std::optional<double> m_gone_since;
};

} // namespace vantle
