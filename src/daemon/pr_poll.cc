#include "daemon/pr_poll.h"

#include <fmt/format.h>

#include "commits/poll.h"
#include "daemon/change_lane.h"
#include "daemon/iteration.h"
#include "daemon/pr_select.h"
#include "daemon/token_cache.h"
#include "daemon/watch_expiry.h"
#include "store/housekeeping.h"
#include "store/paths.h"
#include "store/watch_list.h"
#include "util/time.h"

namespace vantle {
namespace {

constexpr double k_housekeeping_every = 3600;

// Runs the discovery search when `discover_every` seconds have passed since
// the last one (monotonic `ticks`), keeping its hits and its rate.
Result<void, PollError> discover(DaemonState& state, const std::string& token, double ticks, const LogSink& log,
                                 PollOutcome& outcome) {
  if (state.last_discovery && ticks - *state.last_discovery < static_cast<double>(state.config.discover_every)) {
    return {};
  }
  ApiResult<PrSearch> found = state.client->search_prs(state.config.search, token);
  if (!found) {
    return fail(PollError::github(found.error()));
  }
  for (const std::string& hit : found->refused) {
    log(fmt::format("search hit {} skipped: not a GitHub owner/repository name", hit));
  }
  state.discovered = {found->prs.begin(), found->prs.end()};
  state.last_discovery = ticks;
  state.status.discovery_found = static_cast<std::uint64_t>(state.discovered.size());
  state.status.discovery_total = found->total ? Member<StatusNumber>(*found->total) : Member<StatusNumber>(nullptr);
  outcome.rate = found->rate;
  return {};
}

// The PRs the change checks vouch for: their records are written again with
// the time GitHub last said nothing changed, as a read would have written
// them, so that every reader finds them as fresh.
Result<void, PollError> write_vouched(DaemonState& state, std::vector<VouchedPr>& vouched, HeldRecords& held) {
  for (VouchedPr& pr : vouched) {
    pr.record.fetched_at = saturating_i64(pr.at);
    if (Status written = write_pr_record(pr_record_path(pr.ref), pr.record); !written) {
      return fail(PollError::os(written.error()));
    }
    held.hold(pr.ref, pr.record);
    note_vouched_poll(state, pr.ref.text(), true);
  }
  return {};
}

} // namespace

PollResult run_poll(DaemonState& state, Clock& clock, const LogSink& log) {
  Result<std::string, ApiError> token = poll_token(state, clock, log);
  if (!token) {
    return fail(PollError::github(token.error()));
  }
  note_server_warning(state, state.client->server_warning(*token), log);
  const double cycle = clock.now();
  const double ticks = clock.monotonic(); // for the intervals between discoveries and housekeeping
  const std::int64_t cycle_seconds = cycle > 0 ? saturating_i64(cycle) : 0;
  PollOutcome outcome;
  outcome.rate = nullptr;
  if (auto discovered = discover(state, *token, ticks, log, outcome); !discovered) {
    return fail(discovered.error());
  }

  // The list as read serves the expiry too, with the records the poll holds:
  // an unreadable one is left to the expiry, which says why.
  const Result<WatchMap, std::string> listed = read_watch_list(WatchList::watch);
  const WatchMap watch = listed ? *listed : WatchMap{};
  HeldRecords held;
  PrRefusals refusals;
  std::vector<VouchedPr> vouched;
  const std::vector<PrCandidate> selected = select_prs(state, watch, cycle, refusals, &held, &vouched);
  outcome.skipped = refusals.size();
  if (auto written = write_vouched(state, vouched, held); !written) {
    return fail(written.error());
  }
  for (const PrCandidate& candidate : selected) {
    note_vouched_poll(state, candidate.ref.text(), false);
  }
  if (auto read = read_prs(state, selected, *token, cycle_seconds, log, outcome, refusals, &held); !read) {
    return fail(read.error());
  }
  for (const auto& [ref, reason] : refusals) {
    outcome.refused.push_back({ref.text(), reason});
  }
  auto commits = poll_commits(*state.client, commit_scope(state), state.retry, *token, cycle);
  if (!commits) {
    return fail(commits.error());
  }
  if (auto expired = expire_watches(state.resolver, cycle, log, listed ? &watch : nullptr, &held); !expired) {
    return fail(expired.error());
  }
  if (!state.last_housekeeping || ticks - *state.last_housekeeping >= k_housekeeping_every) {
    state.last_housekeeping = ticks;
    const RefResolver& resolver = state.resolver;
    housekeeping(cycle, [&resolver](std::string_view ref) { return parse_daemon_ref(resolver, ref); });
  }
  if (truthy(commits->rate)) {
    outcome.rate = commits->rate;
  }
  outcome.commits_read = commits->read;
  outcome.skipped += commits->skipped;
  for (auto& [ref, reason] : commits->refused) {
    outcome.refused.push_back({std::move(ref), std::move(reason)});
  }
  return outcome;
}

} // namespace vantle
