// Reading the selected PRs: the PR side of the item poll (commits/item_poll.h),
// merging each answer into its record and event.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/pr_select.h"
#include "daemon/state.h"
#include "store/pr_record.h"

namespace vantle {

class HeldRecords;

// Reads the selected PRs in one fetch_prs call, merges the answers into
// their records and events, and reads the details of new failures. A PR
// GitHub refused keeps its record, which now says why, and joins
// `refusals`; it counts as skipped, as does a PR left out of the answer.
// Counts (prs_read, changed, skipped) and the rate go into `outcome`. Every
// record written is noted in `held` when given.
Result<void, PollError> read_prs(DaemonState& state, const std::vector<PrCandidate>& selected, const std::string& token,
                                 std::int64_t cycle, const LogSink& log, PollOutcome& outcome, PrRefusals& refusals,
                                 HeldRecords* held = nullptr);

// The six fields an event shows of a summary.
Json event_view(const Summary& summary);

} // namespace vantle
