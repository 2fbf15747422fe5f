// One poll: discovery, the PRs and commits that need reading, watch expiry
// and the hourly housekeeping.
#pragma once

#include "daemon/fast_lane_read.h"
#include "daemon/pr_read.h"
#include "daemon/state.h"
#include "store/pr_record.h"
#include "store/summary_rules.h"

namespace vantle {

// One poll. Everything written before a failure stays written.
PollResult run_poll(DaemonState& state, Clock& clock, const LogSink& log);

} // namespace vantle
