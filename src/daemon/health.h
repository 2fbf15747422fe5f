// Judging the daemon by its status file, as the commands do.
#pragma once

#include <optional>

#include "util/json.h"

namespace vantle {

// daemon.json as an object; an empty object when it is missing, unreadable
// or not an object.
Json load_daemon_status();

// `pid` lies in 1..2^31-1 and a signal-0 probe finds the process.
bool pid_alive(const Json& status);

// Each holds when its condition does, and then hands back the time it
// looked at (polling_since, rate_limited_until, degraded_since).
std::optional<double> is_polling(const Json& status, double now);
std::optional<double> is_rate_paused(const Json& status, double now);
std::optional<double> is_degraded(const Json& status, double now);

// A recent successful poll (younger than max_age seconds), or a poll in
// progress, a rate-limit pause or a transient degradation.
bool daemon_healthy(const Json& status, double max_age, double now);

// The same on daemon.json read afresh.
bool daemon_healthy(double max_age, double now);

// 3 x interval when that is set and exceeds 300, else 300.
double health_window(const Json& status);

} // namespace vantle
