// The details of PRs whose checks newly failed: which runs and contexts.
#pragma once

#include <string>
#include <vector>

#include "daemon/state.h"

namespace vantle {

// Reads the failing checks of the first 20 of `prs` in one call and writes
// them into their records (a PR without a record is passed over). A
// rate-limited call fails the poll; any other failure waits for the next
// poll with one log line. A failed write fails the poll.
// Pending PRs (`pending`) fill the rest of the 20 with only the verdict of
// their required checks.
Result<void, PollError> read_failing_details(DaemonState& state, std::vector<PrRef> prs, const std::string& token,
                                             const LogSink& log, std::vector<PrRef> pending = {});

} // namespace vantle
