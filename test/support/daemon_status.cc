#include "support/daemon_status.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/json_file.h"
#include "store/paths.h"

namespace vantle::test {

std::int64_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

Json live_daemon(double done, std::int64_t interval) {
  return {{"pid", static_cast<std::int64_t>(::getpid())},
          {"last_poll", done - 1},
          {"last_poll_ok", done - 1},
          {"last_poll_done", done},
          {"interval", interval}};
}

Json dead_daemon(double done) {
  Json status = live_daemon(done);
  status["pid"] = dead_pid();
  return status;
}

Json failing_daemon(double now, const std::string& error) {
  Json status = live_daemon(now - 3600);
  status["last_poll"] = now - 30;
  status["last_error"] = error;
  status["last_error_at"] = now - 30;
  status["last_error_transient"] = false;
  status["interval"] = 600;
  return status;
}

void write_daemon_status(const Json& status) { ASSERT_TRUE(write_json_atomic(daemon_status_path(), status)); }

} // namespace vantle::test
