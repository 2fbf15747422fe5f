// One iteration of the daemon: poll, choose the next interval, record the
// outcome in daemon.json and the log.
#pragma once

#include <cstdint>

#include "daemon/state.h"

namespace vantle {

struct IterationOutcome {
  std::int64_t next = 0; // seconds until the next poll is due
  bool ok = false;       // the poll succeeded (it may still have skipped items)
};

// Runs one poll and returns the next interval and whether the poll
// succeeded. Never fails: a GitHub failure, an internal failure or an
// exception escaping the poll becomes status-file content, one log line and
// an interval.
IterationOutcome poll_iteration(DaemonState& state, std::int64_t previous, Clock& clock, const PollFunction& poll,
                                const LogSink& log);

// A rate-limited failure that GitHub's words call a secondary rate limit
// (too many requests at once or in a minute, not the hourly budget; older
// servers call it abuse detection).
bool is_secondary_limit(const ApiError& error);

// What the daemon found wrong with its server, once it has asked (an
// Enterprise Server older than the documents support: "GitHub Enterprise
// Server 3.8 is older than vantle supports (3.9)"), or nothing for a server
// that is fine. daemon.json's `server_warning` holds it for `status`, and
// the log says it once: again only when the words change. Written at once.
void note_server_warning(DaemonState& state, const std::optional<std::string>& warning, const LogSink& log);

// A rate-limited answer outside a poll (the fast lane's): the same pause,
// status fields and log line as a rate-limited poll, written at once.
// Returns the pause in seconds from `start`.
std::int64_t pause_for_rate_limit(DaemonState& state, const ApiError& error, std::int64_t previous, std::int64_t start,
                                  const LogSink& log);

} // namespace vantle
