// What the fast lane reads: the awaited items, through the poll's reads and
// merges.
#pragma once

#include "daemon/fast_lane.h"
#include "daemon/state.h"

namespace vantle {

// The fast lane's read: the awaited PRs and commits whose records are at
// least `awaited.min_age` seconds old, one fetch_prs and one fetch_commits
// call, merged by the same code as a poll. Touches no health field.
FastLaneResult read_awaited(DaemonState& state, Clock& clock, const LogSink& log, const Awaited& awaited);

} // namespace vantle
