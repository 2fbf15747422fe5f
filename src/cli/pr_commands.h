// The pull-request side of `state` and `wait`, once the reference has been
// parsed.
#pragma once

#include <array>
#include <string_view>

#include "cli/commands.h"
#include "store/ref_types.h"

namespace vantle {

// The conditions a PR wait knows, in the order the help text lists them.
inline constexpr std::array<std::string_view, 7> k_pr_conditions = {"done",   "green",  "checks", "merged",
                                                                    "closed", "review", "change"};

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

// The seconds `wait` sleeps between two reads for a given `--poll`: at least
// 0.05 (a smaller or negative value would spin a CPU), 1 for a value that is
// not a number.
double poll_interval(double poll);

} // namespace vantle
