// The pull-request side of `state` and `wait`, once the reference has been
// parsed.
#pragma once

#include "cli/commands.h"
#include "store/ref_types.h"
#include "wait/pr_conditions.h"

namespace vantle {

// Shows the PR from its record file, after registering it with the daemon;
// with `--fresh` (or without a record) nudges a healthy daemon and waits up
// to 90 seconds for a record from a poll that began after the call (an
// unhealthy one is not waited for). Returns 4 when no record exists even
// then, or GitHub refused the PR (with its reason), 2 when GitHub has no
// such PR, else 0.
CommandResult pr_state(const PrRef& ref, const StateArgs& args, Io& io);

// "{ref}: GitHub has no such pull request (typo, or no access)" on `err`.
void print_no_such_pr(const PrRef& ref, Io& io);

// Waits until one of the `--until` conditions holds (0) or can no longer be
// reached (3), the timeout passes (1), or the daemon stops polling (4); a
// PR GitHub refuses ends the wait at once with its reason (4); an
// unknown condition is status 2 before anything is read or written, and so
// is a PR that GitHub says it does not have. The conditions are examined in
// the order given, and the first one that holds or can no longer be reached
// decides.
CommandResult pr_wait(const PrRef& ref, const WaitArgs& args, const Config& config, Io& io);

} // namespace vantle
