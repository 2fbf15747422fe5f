// The rules read off a PR's summary that the polls and the waits share.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/pr_record.h"

namespace vantle {

// The PR is merged or closed.
bool is_closed(const Summary& summary);

// Its checks ended red: the rollup is FAILURE or ERROR.
bool checks_failed(const Summary& summary);

// The fields that decide whether a PR changed (state, draft, checks, review,
// approved_head, merge_state, head, reviews, and the merge queue entry's
// state and position and whether the PR left the queue).
bool summary_changed(const Summary& before, const Summary& after);

// The verdict of the required checks: the one read, or "SUCCESS" for a green
// rollup (every check passed, so every required one did); absent while not
// known.
std::optional<std::string> required_verdict(const Summary& summary);

// True when the required checks passed, or none is required and the rollup
// is green.
bool required_passed(const Summary& summary);

// The readiness of `list --ready` and "done" but judged by the required
// checks: open, no draft, approved at the current head, the required checks
// passed and the merge state one of `merge_states`.
bool ready_by_required(const Summary& summary, const std::vector<std::string>& merge_states);

} // namespace vantle
