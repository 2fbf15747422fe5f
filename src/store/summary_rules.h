// The rules read off a PR's summary that the polls and the waits share.
#pragma once

#include "store/pr_record.h"

namespace vantle {

// The PR is merged or closed.
bool is_closed(const Summary& summary);

// Its checks ended red: the rollup is FAILURE or ERROR.
bool checks_failed(const Summary& summary);

// The fields that decide whether a PR changed (state, draft, checks, review,
// approved_head, merge_state, head, reviews).
bool summary_changed(const Summary& before, const Summary& after);

} // namespace vantle
