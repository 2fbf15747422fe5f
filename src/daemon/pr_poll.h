// The body of every poll: which PRs to read, merging the answers into their
// records, events, failing details, the commit poll, watch expiry and
// housekeeping.
#pragma once

#include "daemon/fast_lane.h"
#include "daemon/state.h"
#include "store/pr_record.h"
#include "store/summary_rules.h"

namespace vantle {

// One poll. Everything written before a failure stays written.
PollResult run_poll(DaemonState& state, Clock& clock, const LogSink& log);

// The fast lane's read: the awaited PRs and commits whose records are at
// least `awaited.min_age` seconds old, one fetch_prs and one fetch_commits
// call, merged by the same code as a poll. Touches no health field.
FastLaneResult read_awaited(DaemonState& state, Clock& clock, const LogSink& log, const Awaited& awaited);

// The six fields an event shows of a summary.
Json event_view(const Summary& summary);

} // namespace vantle
