#include "daemon/pr_select.h"

#include "daemon/change_lane.h"
#include "daemon/watch_expiry.h"
#include "refs/pr_ref.h"
#include "store/paths.h"
#include "store/summary_rules.h"
#include "util/time.h"

namespace vantle {
namespace {

constexpr double k_closed_reread = 600;
constexpr double k_missing_reread = 300; // as for a commit GitHub does not know
// A PR GitHub refuses is asked again as often as a commit it settled: the
// refusal may be lifted (SAML access granted) any moment, but asking every
// poll would only repeat it.
constexpr double k_refused_reread = 300;

// Whether a candidate with a record needs reading now. A refusal asked
// about in the same whole second counts as asked after it: the ask may have
// come just after it.
bool needs_read(const DaemonState& state, const PrRef& ref, const PrRecord& record, double asked, double cycle) {
  if (record.refused) {
    const double refused_at = static_cast<double>(record.refused->at);
    return asked >= refused_at || cycle - refused_at >= k_refused_reread || from_the_future(refused_at, cycle);
  }
  // A PR GitHub does not have is re-read like a settled one, only more often:
  // it may be created (or made visible) any moment.
  const bool settled = (record.missing || is_closed(record.summary)) && !state.discovered.contains(ref);
  const double reread = record.missing ? k_missing_reread : k_closed_reread;
  const double fetched = static_cast<double>(record.fetched_at);
  // A record from the future (a clock set back since) is read again now:
  // no command takes it for fresh.
  return !settled || asked > fetched || cycle - fetched >= reread || from_the_future(fetched, cycle);
}

// When the change checks vouch for an open PR's record (see select_prs).
std::optional<double> vouched_at(const DaemonState& state, const PrRef& ref, const PrRecord& record, double asked,
                                 double cycle) {
  if (record.missing || record.refused || record.summary.state != "OPEN" || record.summary.merge_queue ||
      (checks_failed(record.summary) && record.failing.empty())) {
    return std::nullopt;
  }
  const auto fetched = static_cast<double>(record.fetched_at);
  if (asked > fetched || fetched > cycle) {
    return std::nullopt;
  }
  const double interval = static_cast<double>(std::max(state.config.interval, std::int64_t{1}));
  return change_lane_vouches(state, ref.text(), fetched, cycle - interval);
}

} // namespace

std::optional<PrRef> parse_daemon_ref(const RefResolver& resolver, std::string_view text) {
  Result<PrRef> ref = parse_pr_ref(resolver, text);
  if (!ref) {
    return std::nullopt;
  }
  return *ref;
}

CommitScope commit_scope(const DaemonState& state) { return {state.resolver, ref_host(state.host)}; }

std::set<PrRef>& known_open_prs(DaemonState& state) {
  if (!state.known_open) {
    std::set<PrRef> open;
    for (const PrRecord& record : load_all_pr_records()) {
      if (record.summary.state == "OPEN") {
        if (std::optional<PrRef> ref = own_pr(state, record.ref)) {
          open.insert(*ref);
        }
      }
    }
    state.known_open = std::move(open);
  }
  return *state.known_open;
}

std::vector<PrCandidate> select_prs(DaemonState& state, const WatchMap& watch, double cycle, PrRefusals& standing,
                                    HeldRecords* held, std::vector<VouchedPr>* vouched) {
  std::set<PrRef> candidates(state.discovered.begin(), state.discovered.end());
  for (const auto& [key, entry] : watch) {
    if (std::optional<PrRef> ref = own_pr(state, key)) {
      candidates.insert(*ref);
    }
  }
  const std::set<PrRef>& open = known_open_prs(state);
  candidates.insert(open.begin(), open.end());

  std::vector<PrCandidate> selected;
  const std::filesystem::path prs = state_home() / "prs";
  for (const PrRef& ref : candidates) {
    std::optional<PrRecord> record = load_pr_record(pr_record_path(prs, ref));
    if (held != nullptr) {
      held->hold(ref, record);
    }
    if (!record) {
      selected.push_back({ref, std::nullopt});
      continue;
    }
    const auto entry = watch.find(ref.text());
    const double asked =
        entry != watch.end() && entry->second.last_asked ? static_cast<double>(*entry->second.last_asked) : 0;
    if (needs_read(state, ref, *record, asked, cycle)) {
      const std::optional<double> at =
          vouched != nullptr ? vouched_at(state, ref, *record, asked, cycle) : std::nullopt;
      if (at) {
        vouched->push_back({ref, std::move(*record), *at});
      } else {
        selected.push_back({ref, std::move(record)});
      }
    } else if (record->refused) {
      standing.emplace(ref, record->refused->message);
    }
  }
  return selected;
}

std::vector<PrCandidate> select_awaited_prs(const DaemonState& state, const std::set<std::string>& awaited,
                                            double cycle, double min_age) {
  std::vector<PrCandidate> selected;
  std::set<PrRef> refs;
  for (const std::string& text : awaited) {
    if (std::optional<PrRef> ref = own_pr(state, text)) {
      refs.insert(*ref);
    }
  }
  for (const PrRef& ref : refs) {
    std::optional<PrRecord> record = load_pr_record(pr_record_path(ref));
    // A refusal counts as a read: the wait answers with it.
    const double age = record ? cycle - static_cast<double>(last_read_at(*record)) : 0;
    // A record from the future (a clock set back) counts as old.
    if (!record || age >= min_age || age < 0) {
      selected.push_back({ref, std::move(record)});
    }
  }
  return selected;
}

} // namespace vantle
