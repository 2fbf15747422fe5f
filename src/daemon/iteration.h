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

} // namespace vantle
