// The rules behind waiting on a pull request: the conditions it knows and
// when each holds or can no longer be reached.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "store/pr_record.h"
#include "wait/conditions.h"

namespace vantle {

// The conditions a PR wait knows, in the order the help text lists them.
inline constexpr std::array<std::string_view, 8> k_pr_conditions = {"done",   "green",  "required", "checks",
                                                                    "merged", "closed", "review",   "change"};

// True for one of k_pr_conditions (exact, case-sensitive).
bool is_pr_condition(std::string_view condition);

// One known condition on the record's summary; "review" and "change"
// compare it with the baseline (the summary of the wait's first record).
// Failed checks rule out "green", with the failing checks' names as the
// reason ("checks FAILURE" while their names are not known yet).
ConditionOutcome evaluate_pr_condition(std::string_view condition, const PrRecord& record, const Summary& baseline,
                                       const std::vector<std::string>& merge_states);

// The conditions examined in the order given on one accepted record: the
// first that holds or is unreachable decides. Pure: reads no file and no
// clock.
Verdict decide_pr(const std::vector<std::string>& conditions, const PrRecord& record, const Summary& baseline,
                  const std::vector<std::string>& merge_states);

} // namespace vantle
