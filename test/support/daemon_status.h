// daemon.json as the commands find it in the states a daemon can be in.
#pragma once

#include <cstdint>
#include <string>

#include "util/json.h"

namespace vantle::test {

// A pid that surely names no process: a child that has ended and been reaped.
std::int64_t dead_pid();

// A daemon whose process is this very test (so it is alive) and whose last
// poll succeeded and ended at `done`.
Json live_daemon(double done, std::int64_t interval = 60);

// The same daemon, killed: its pid names no process any more.
Json dead_daemon(double done);

// A live daemon whose polls fail with `error` since long before `now`.
Json failing_daemon(double now, const std::string& error);

// Writes daemon.json of the current state directory.
void write_daemon_status(const Json& status);

} // namespace vantle::test
