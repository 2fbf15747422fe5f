#include "daemon/pr_poll.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "commits/poll.h"
#include "github/pr_summary.h"
#include "refs/pr_ref.h"
#include "store/events.h"
#include "store/json_file.h"
#include "store/paths.h"
#include "store/watch_list.h"
#include "util/files.h"
#include "util/time.h"

namespace vantle {
namespace {

constexpr double k_token_life = 600;
constexpr double k_closed_reread = 600;
constexpr double k_missing_reread = 300; // as for a commit GitHub does not know
// A PR GitHub refuses is asked again as often as a commit it settled: the
// refusal may be lifted (SAML access granted) any moment, but asking every
// poll would only repeat it.
constexpr double k_refused_reread = 300;
// A PR GitHub refused before it ever answered for it stays watched an hour
// after it was last asked about, and its record a day after the refusal.
constexpr double k_refused_watch_life = 3600;
constexpr double k_refused_record_life = 86400;
constexpr std::size_t k_failing_per_poll = 20;

std::optional<PrRef> parse_daemon_ref(const RefResolver& resolver, std::string_view text) {
  Result<PrRef> ref = parse_pr_ref(resolver, text);
  if (!ref) {
    return std::nullopt;
  }
  return *ref;
}

Result<std::string, ApiError> poll_token(DaemonState& state, Clock& clock, const LogSink& log) {
  if (state.token && state.token_obtained && clock.monotonic() - *state.token_obtained < k_token_life) {
    return *state.token;
  }
  ApiResult<std::string> fresh = state.client->token();
  if (fresh) {
    state.token = *fresh;
    state.token_obtained = clock.monotonic();
    return *fresh;
  }
  if (state.token && fresh.error().transient) {
    log(fmt::format("keeping the previous token: {}", fresh.error().message));
    return *state.token;
  }
  return fail(fresh.error());
}

// The commits of the watch list the state's host reads.
CommitScope commit_scope(const DaemonState& state) { return {state.resolver, ref_host(state.host)}; }

// The open PRs of the polled host that the records know.
std::set<PrRef> initial_open_prs(const DaemonState& state) {
  std::set<PrRef> open;
  for (const PrRecord& record : load_all_pr_records()) {
    if (record.summary.state == "OPEN") {
      if (std::optional<PrRef> ref = own_pr(state, record.ref)) {
        open.insert(*ref);
      }
    }
  }
  return open;
}

struct Candidate {
  PrRef ref;
  std::optional<PrRecord> record;
};

// The PRs GitHub refused, in PrRef order: those refused in this poll and
// those still refused from an earlier one.
using Refusals = std::map<PrRef, std::string>;

// Whether a candidate with a record needs reading now. A refused PR is asked
// again every 300 s or when somebody asked since the refusal (in the same
// whole second too: the ask may have come just after it); otherwise a
// PR is read every poll until it is settled (closed, or missing), then every
// 600 s (300 s when missing) or when asked after its last read.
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

// Every discovered, watched or known open PR that needs reading now; the
// refused ones that do not are noted in `standing`.
std::vector<Candidate> select_prs(DaemonState& state, const WatchMap& watch, double cycle, Refusals& standing) {
  std::set<PrRef> candidates(state.discovered.begin(), state.discovered.end());
  for (const auto& [key, entry] : watch) {
    if (std::optional<PrRef> ref = own_pr(state, key)) {
      candidates.insert(*ref);
    }
  }
  if (!state.known_open) {
    state.known_open = initial_open_prs(state);
  }
  candidates.insert(state.known_open->begin(), state.known_open->end());

  std::vector<Candidate> selected;
  for (const PrRef& ref : candidates) {
    std::optional<PrRecord> record = load_pr_record(pr_record_path(ref));
    if (!record) {
      selected.push_back({ref, std::nullopt});
      continue;
    }
    const auto entry = watch.find(ref.text());
    const double asked =
        entry != watch.end() && entry->second.last_asked ? static_cast<double>(*entry->second.last_asked) : 0;
    if (needs_read(state, ref, *record, asked, cycle)) {
      selected.push_back({ref, std::move(record)});
    } else if (record->refused) {
      standing.emplace(ref, record->refused->message);
    }
  }
  return selected;
}

struct ReadOutcome {
  std::uint64_t changed = 0;
  std::vector<PrRef> failing;
};

// A PR GitHub has answered for before. A null answer for it keeps its record:
// a partly failed answer also comes as null, and must not turn a PR every
// agent waits on into one that does not exist. GitHub's NOT_FOUND error
// beside the null still does.
bool known_to_github(const Candidate& candidate) {
  return candidate.record && !candidate.record->missing && !candidate.record->refused_only();
}

// Keeps GitHub's reason with the PR: its record as it was, with the refusal
// added, or a record of the refusal alone when there is none. No event:
// nothing about the PR changed that we know of.
Result<void, PollError> record_refusal(const Candidate& candidate, const GraphqlError& error, std::int64_t cycle) {
  PrRecord record;
  if (candidate.record) {
    record = *candidate.record;
  } else {
    record.ref = candidate.ref.text();
    record.fetched_at = cycle;
    record.has_summary = false;
  }
  record.refused = Refusal::of(error.reason(), cycle);
  if (Status s = write_pr_record(candidate.ref, record); !s) {
    return fail(PollError::os(s.error()));
  }
  return {};
}

// Records that GitHub has no such PR (or that we may not see it), so the
// commands can say so at once. No event: nothing about the PR is known. The
// time it was first seen missing lets its watch entry and its record expire
// like those of a closed PR.
Result<void, PollError> record_missing(DaemonState& state, const Candidate& candidate, std::int64_t cycle) {
  const std::optional<PrRecord>& previous = candidate.record;
  PrRecord record;
  record.ref = candidate.ref.text();
  record.fetched_at = cycle;
  record.missing = true;
  record.closed_seen_at = previous && previous->closed_seen_at ? *previous->closed_seen_at : cycle;
  if (Status s = write_pr_record(candidate.ref, record); !s) {
    return fail(PollError::os(s.error()));
  }
  state.known_open->erase(candidate.ref);
  return {};
}

// Merges one answer into the PR's record, writing an event when it changed.
Result<void, PollError> merge_pr(DaemonState& state, const Candidate& candidate, const PrNode& node, std::int64_t cycle,
                                 ReadOutcome& out) {
  // A record of a missing PR, or of a refusal alone, holds nothing to carry
  // over or compare with.
  const std::optional<PrRecord> previous = known_to_github(candidate) ? candidate.record : std::nullopt;
  PrRecord record;
  record.ref = candidate.ref.text();
  record.fetched_at = cycle;
  record.summary = summarize_pr(node);
  const bool failing = checks_failed(record.summary);
  if (previous && failing) {
    record.failing = previous->failing;
  }
  if (previous && previous->summary.state == "OPEN" && record.summary.state != "OPEN") {
    record.closed_seen_at = cycle;
  } else if (previous) {
    record.closed_seen_at = previous->closed_seen_at;
  }

  if (previous && !summary_changed(previous->summary, record.summary)) {
    if (failing && record.failing.empty()) {
      out.failing.push_back(candidate.ref);
    }
  } else {
    Json event = Json::object();
    event["at"] = cycle;
    event["from"] = previous ? event_view(previous->summary) : Json(nullptr);
    event["ref"] = record.ref;
    event["to"] = event_view(record.summary);
    if (Status s = append_event(event); !s) {
      return fail(PollError::os(s.error()));
    }
    ++out.changed;
    const bool same_failure =
        previous && previous->summary.checks == record.summary.checks && previous->summary.head == record.summary.head;
    if (failing && !same_failure) {
      out.failing.push_back(candidate.ref);
    }
  }
  if (Status s = write_pr_record(candidate.ref, record); !s) {
    return fail(PollError::os(s.error()));
  }
  if (record.summary.state == "OPEN") {
    state.known_open->insert(candidate.ref);
  } else {
    state.known_open->erase(candidate.ref);
  }
  return {};
}

// The candidate of `ref` among the selected ones (which are in PrRef order).
const Candidate* find_candidate(const std::vector<Candidate>& selected, const PrRef& ref) {
  const auto it = std::lower_bound(selected.begin(), selected.end(), ref,
                                   [](const Candidate& c, const PrRef& wanted) { return c.ref < wanted; });
  return it != selected.end() && it->ref == ref ? &*it : nullptr;
}

Result<void, PollError> read_failing_details(DaemonState& state, std::vector<PrRef> prs, const std::string& token,
                                             const LogSink& log) {
  if (prs.empty()) {
    return {};
  }
  if (prs.size() > k_failing_per_poll) {
    prs.resize(k_failing_per_poll);
  }
  ApiResult<FailingChecks> details = state.client->failing_checks(prs, token);
  if (!details) {
    if (details.error().rate_limited) {
      return fail(PollError::github(details.error()));
    }
    log(fmt::format("failing checks not read this poll: {}", details.error().message));
    return {};
  }
  for (const auto& [ref, failing] : *details) {
    std::optional<PrRecord> record = load_pr_record(pr_record_path(ref));
    if (!record) {
      continue;
    }
    record->failing = failing;
    if (Status s = write_pr_record(ref, *record); !s) {
      return fail(PollError::os(s.error()));
    }
  }
  return {};
}

// Runs one list's expiry under its lock. A list that cannot be read, or
// whose lock another process holds too long, waits for the next poll with
// one log line; a lock file that cannot be opened or a failed write fails
// the poll.
Result<void, PollError> expire_list(WatchList list, const std::function<void(WatchMap&)>& expire, const LogSink& log) {
  ListStatus changed = change_watch_list(list, expire);
  if (changed) {
    return {};
  }
  if (changed.error().kind == ListError::Kind::os) {
    return fail(PollError::os(OsError{changed.error().message}));
  }
  log(fmt::format("{} expiry skipped this poll: {}", watch_list_name(list), changed.error().message));
  return {};
}

Result<void, PollError> expire_watches(const RefResolver& resolver, double cycle, const LogSink& log) {
  auto prs = expire_list(
      WatchList::watch,
      [&resolver, cycle](WatchMap& map) {
        std::erase_if(map, [&resolver, cycle](const auto& item) {
          const std::optional<PrRef> ref = parse_daemon_ref(resolver, item.first);
          if (!ref) {
            return true;
          }
          const std::optional<PrRecord> record = load_pr_record(pr_record_path(*ref));
          if (record && record->refused_only()) {
            const auto asked = static_cast<double>(item.second.last_asked.value_or(item.second.added_at));
            return cycle - asked > k_refused_watch_life;
          }
          return record && record->closed_seen_at && cycle - static_cast<double>(*record->closed_seen_at) > 3600;
        });
      },
      log);
  if (!prs) {
    return prs;
  }
  return expire_list(
      WatchList::commit_watch,
      [cycle](WatchMap& map) {
        std::erase_if(map, [cycle](const auto& item) {
          return static_cast<double>(commit_watch_deadline(item.second)) <= cycle;
        });
      },
      log);
}

// Removes the temporary files of atomic writes that a killed process left
// in `dir`, once they are an hour old (a write in progress is younger).
void remove_stale_temporaries(const std::filesystem::path& dir, double cycle) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (!is_temporary_name(it->path().filename().native()) || ::lstat(it->path().c_str(), &st) != 0 ||
        S_ISDIR(st.st_mode)) {
      continue;
    }
    if (cycle - stat_mtime(st) > 3600) {
      ::unlink(it->path().c_str());
    }
  }
}

// Deletes commit records not rewritten for two days, PR records closed for
// more than a day (or holding only a refusal of more than a day ago) and
// temporary files older than an hour. Failures are ignored.
void housekeeping(const RefResolver& resolver, double cycle) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(commits_dir(), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::optional<double> modified = file_mtime(it->path());
    if (modified && cycle - *modified > 172800) {
      std::filesystem::remove(it->path(), ec);
    }
  }
  for (const PrRecord& record : load_all_pr_records()) {
    const bool closed_long_ago = record.closed_seen_at && cycle - static_cast<double>(*record.closed_seen_at) > 86400;
    const bool refusal_long_ago =
        record.refused_only() && cycle - static_cast<double>(record.refused->at) > k_refused_record_life;
    if (closed_long_ago || refusal_long_ago) {
      if (std::optional<PrRef> ref = parse_daemon_ref(resolver, record.ref)) {
        std::filesystem::remove(pr_record_path(*ref), ec);
      }
    }
  }
  const std::filesystem::path home = state_home();
  for (const std::filesystem::path& dir : {home, home / "prs", home / "commits", home / "waiters"}) {
    remove_stale_temporaries(dir, cycle);
  }
}

// Reads the selected PRs in one fetch_prs call, merges the answers into
// their records and events, and reads the details of new failures. A PR
// GitHub refused keeps its record, which now says why, and joins
// `refusals`; it counts as skipped, as does a PR left out of the answer.
// Counts go into `outcome`.
Result<void, PollError> read_prs(DaemonState& state, const std::vector<Candidate>& selected, const std::string& token,
                                 std::int64_t cycle, const LogSink& log, PollOutcome& outcome, Refusals& refusals) {
  outcome.prs_read = selected.size();
  if (selected.empty()) {
    return {};
  }
  if (!state.known_open) {
    state.known_open = initial_open_prs(state);
  }
  std::vector<PrRef> refs;
  refs.reserve(selected.size());
  for (const Candidate& c : selected) {
    refs.push_back(c.ref);
  }
  ApiResult<PrFetch> fetched = state.client->fetch_prs(refs, token);
  if (!fetched) {
    return fail(PollError::github(fetched.error()));
  }
  if (truthy(fetched->rate)) {
    outcome.rate = fetched->rate;
  }
  outcome.skipped += selected.size() - std::min(selected.size(), fetched->prs.size());
  ReadOutcome read;
  for (const auto& [ref, node] : fetched->prs) {
    const Candidate* candidate = find_candidate(selected, ref);
    if (candidate == nullptr || (!node && known_to_github(*candidate) && !fetched->not_found.contains(ref))) {
      continue;
    }
    auto merged = node ? merge_pr(state, *candidate, *node, cycle, read) : record_missing(state, *candidate, cycle);
    if (!merged) {
      return fail(merged.error());
    }
  }
  for (const auto& [ref, error] : fetched->refused) {
    const Candidate* candidate = find_candidate(selected, ref);
    if (candidate == nullptr) {
      continue;
    }
    if (auto recorded = record_refusal(*candidate, error, cycle); !recorded) {
      return fail(recorded.error());
    }
    refusals.emplace(ref, Refusal::of(error.reason(), cycle).message);
  }
  outcome.changed = read.changed;
  return read_failing_details(state, read.failing, token, log);
}

// The awaited PRs whose record is missing or at least `min_age` seconds old.
std::vector<Candidate> select_awaited_prs(const DaemonState& state, const std::set<std::string>& awaited, double cycle,
                                          double min_age) {
  std::vector<Candidate> selected;
  std::set<PrRef> refs;
  for (const std::string& text : awaited) {
    if (std::optional<PrRef> ref = own_pr(state, text)) {
      refs.insert(*ref);
    }
  }
  for (const PrRef& ref : refs) { // in PrRef order, as read_prs expects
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

} // namespace

FastLaneResult read_awaited(DaemonState& state, Clock& clock, const LogSink& log, const Awaited& awaited) {
  Result<std::string, ApiError> token = poll_token(state, clock, log);
  if (!token) {
    return fail(PollError::github(token.error()));
  }
  const double cycle = clock.now();
  const std::int64_t cycle_seconds = cycle > 0 ? saturating_i64(cycle) : 0;
  PollOutcome prs;
  prs.rate = nullptr;
  Refusals refusals;
  const std::vector<Candidate> selected = select_awaited_prs(state, awaited.prs, cycle, awaited.min_age);
  if (auto read = read_prs(state, selected, *token, cycle_seconds, log, prs, refusals); !read) {
    return fail(read.error());
  }
  auto commits = poll_awaited_commits(*state.client, commit_scope(state), state.retry, *token, cycle,
                                      {awaited.commits, awaited.min_age});
  if (!commits) {
    return fail(commits.error());
  }
  FastLaneOutcome outcome;
  outcome.rate = truthy(commits->rate) ? commits->rate : prs.rate;
  outcome.prs_read = prs.prs_read;
  outcome.commits_read = commits->read;
  return outcome;
}

Json event_view(const Summary& summary) {
  Json view = Json::object();
  view["checks"] = text_or_null(summary.checks);
  view["draft"] = summary.draft;
  view["head"] = summary.head;
  view["merge_state"] = text_or_null(summary.merge_state);
  view["review"] = text_or_null(summary.review);
  view["state"] = text_or_null(summary.state);
  return view;
}

PollResult run_poll(DaemonState& state, Clock& clock, const LogSink& log) {
  Result<std::string, ApiError> token = poll_token(state, clock, log);
  if (!token) {
    return fail(PollError::github(token.error()));
  }
  const double cycle = clock.now();
  const double ticks = clock.monotonic(); // for the intervals between discoveries and housekeeping
  const std::int64_t cycle_seconds = cycle > 0 ? saturating_i64(cycle) : 0;
  PollOutcome outcome;
  outcome.rate = nullptr;

  if (!state.last_discovery || ticks - *state.last_discovery >= static_cast<double>(state.config.discover_every)) {
    ApiResult<PrSearch> found = state.client->search_prs(state.config.search, *token);
    if (!found) {
      return fail(PollError::github(found.error()));
    }
    for (const std::string& hit : found->refused) {
      log(fmt::format("search hit {} skipped: not a GitHub owner/repository name", hit));
    }
    state.discovered = {found->prs.begin(), found->prs.end()};
    state.last_discovery = ticks;
    outcome.rate = found->rate;
  }

  const WatchMap watch = load_watch_list(WatchList::watch);
  Refusals refusals;
  const std::vector<Candidate> selected = select_prs(state, watch, cycle, refusals);
  outcome.skipped = refusals.size();
  if (auto read = read_prs(state, selected, *token, cycle_seconds, log, outcome, refusals); !read) {
    return fail(read.error());
  }
  for (const auto& [ref, reason] : refusals) {
    outcome.refused.push_back({ref.text(), reason});
  }
  auto commits = poll_commits(*state.client, commit_scope(state), state.retry, *token, cycle);
  if (!commits) {
    return fail(commits.error());
  }
  if (auto expired = expire_watches(state.resolver, cycle, log); !expired) {
    return fail(expired.error());
  }
  if (!state.last_housekeeping || ticks - *state.last_housekeeping >= 3600) {
    state.last_housekeeping = ticks;
    housekeeping(state.resolver, cycle);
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
