/*
 * Asks GitHub in one call for the check details of newly failed and pending PRs, then merges the
 * answer into each PR's stored record.
 */
#include "daemon/failing_details.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "store/paths.h"
#include "store/pr_record.h"

namespace vantle {
namespace {

constexpr std::size_t k_failing_per_poll = 20;

} // namespace

Result<void, PollError> read_failing_details(DaemonState& state, std::vector<PrRef> prs, const std::string& token,
                                             const LogSink& log, std::vector<PrRef> pending) {
  if (prs.empty() && pending.empty()) {
    return {};
  }
  if (prs.size() > k_failing_per_poll) {
    prs.resize(k_failing_per_poll);
  }
  // Pending PRs take only the places left over: with 15 failing and 10 pending, 5 pending are
  // kept. The cut above must come first, or the unsigned subtraction would wrap.
  pending.resize(std::min(pending.size(), k_failing_per_poll - prs.size()));
  ApiResult<CheckDetails> details = state.client->check_details(prs, pending, token);
  if (!details) {
    if (details.error().rate_limited) {
      return fail(PollError::github(details.error()));
    }
    log(fmt::format("failing checks not read this poll: {}", details.error().message));
    return {};
  }
  const std::set<PrRef> failing_prs(prs.begin(), prs.end());
  for (const auto& [ref, checks] : *details) {
    std::optional<PrRecord> record = load_pr_record(pr_record_path(ref));
    if (!record) {
      continue;
    }
    // A ref in both lists counts as failing: its failing checks are replaced and its record is
    // written even when the verdict is unchanged.
    if (failing_prs.contains(ref)) {
      record->failing = checks.failing;
    } else if (record->summary.required == checks.required) {
      continue; // a pending PR whose verdict stands: nothing to write
    }
    record->summary.required = checks.required;
    if (Status s = write_pr_record(ref, *record); !s) {
      return fail(PollError::os(s.error()));
    }
  }
  return {};
}

} // namespace vantle
