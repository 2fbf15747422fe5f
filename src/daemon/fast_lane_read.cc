/*
 * Reads the awaited PRs, then the awaited commits, with one token and one cycle time, and returns
 * the counts and rate limit that the fast lane books.
 */
#include "daemon/fast_lane_read.h"

#include "commits/poll.h"
#include "daemon/pr_read.h"
#include "daemon/pr_select.h"
#include "daemon/token_cache.h"
#include "util/time.h"

namespace vantle {

FastLaneResult read_awaited(DaemonState& state, Clock& clock, const LogSink& log, const Awaited& awaited) {
  Result<std::string, ApiError> token = poll_token(state, clock, log);
  if (!token) {
    return fail(PollError::github(token.error()));
  }
  const double cycle = clock.now();
  const std::int64_t cycle_seconds = cycle > 0 ? saturating_i64(cycle) : 0;
  PollOutcome prs;
  prs.rate = nullptr;
  PrRefusals refusals;
  const std::vector<PrCandidate> selected = select_awaited_prs(state, awaited.prs, cycle, awaited.min_age);
  if (auto read = read_prs(state, selected, *token, cycle_seconds, log, prs, refusals); !read) {
    return fail(read.error());
  }
  // A failed PR read has already returned, so the commits are not asked for then.
  auto commits = poll_awaited_commits(*state.client, commit_scope(state), state.retry, *token, cycle,
                                      {awaited.commits, awaited.min_age});
  if (!commits) {
    return fail(commits.error());
  }
  FastLaneOutcome outcome;
  // The commits' read ran last, so its rate is the newer one; without it the PRs' rate stands,
  // which started as null.
  outcome.rate = truthy(commits->rate) ? commits->rate : prs.rate;
  outcome.prs_read = prs.prs_read;
  outcome.commits_read = commits->read;
  return outcome;
}

} // namespace vantle
