#include "daemon/pr_read.h"

#include "commits/item_poll.h"
#include "daemon/failing_details.h"
#include "daemon/watch_expiry.h"
#include "github/pr_summary.h"
#include "store/events.h"
#include "store/paths.h"
#include "store/summary_rules.h"

namespace vantle {
namespace {

// A PR GitHub has answered for before. A null answer for it keeps its record:
// a partly failed answer also comes as null, and must not turn a PR every
// agent waits on into one that does not exist. GitHub's NOT_FOUND error
// beside the null still does.
bool known_to_github(const PrCandidate& candidate) {
  return candidate.record && !candidate.record->missing && !candidate.record->refused_only();
}

// What a new answer keeps of the previous summary: the verdict of the
// required checks while the head and the rollup stay, and whether the PR
// left the merge queue unmerged (while the head stays and it is not queued
// again).
void carry_checks_and_queue(const Summary& before, Summary& now) {
  const bool same_head = before.head == now.head;
  if (same_head && before.checks == now.checks && now.checks != "SUCCESS") {
    now.required = before.required;
  }
  if (now.merge_queue) {
    return;
  }
  if (before.merge_queue && now.state == "OPEN") {
    now.left_merge_queue = before.merge_queue->state.value_or("");
  } else if (same_head) {
    now.left_merge_queue = before.left_merge_queue;
  }
}

// The PR side of the item poll: each answer is merged (or recorded missing)
// as it comes; the failing details of the PRs that newly failed are read
// once every answer is in.
class PrItems {
public:
  using Candidate = PrCandidate;
  using Key = PrRef;
  using Fetch = PrFetch;
  using Node = std::optional<PrNode>;

  PrItems(DaemonState& state, const std::string& token, std::int64_t cycle, const LogSink& log, HeldRecords* held)
      : m_state(state), m_open(known_open_prs(state)), m_token(token), m_cycle(cycle), m_log(log), m_held(held),
        m_prs(state_home() / "prs") {}

  ApiResult<PrFetch> fetch(const std::vector<PrRef>& refs) { return m_state.client->fetch_prs(refs, m_token); }
  static const auto& answers(const PrFetch& fetched) { return fetched.prs; }
  void matched(const std::vector<PrCandidate>&, const std::vector<std::pair<const PrCandidate*, const Node*>>&,
               const PrFetch&) {}

  Result<void, PollError> take(const PrCandidate& candidate, const Node& node, const PrFetch& fetched) {
    if (node) {
      return merge(candidate, *node);
    }
    if (known_to_github(candidate) && !fetched.not_found.contains(candidate.ref)) {
      return {};
    }
    return record_missing(candidate);
  }

  static PrRecord blank(const PrRef& ref, std::int64_t cycle) {
    PrRecord record;
    record.ref = ref.text();
    record.fetched_at = cycle;
    record.has_summary = false;
    return record;
  }
  Status write(const PrRef& ref, const PrRecord& record) {
    Status written = write_pr_record(pr_record_path(m_prs, ref), record);
    if (written && m_held != nullptr) {
      m_held->hold(ref, record);
    }
    return written;
  }
  static const PrRef& key(const PrCandidate& candidate) { return candidate.ref; }

  Result<void, PollError> finish() { return read_failing_details(m_state, m_failing, m_token, m_log, m_pending); }

  std::uint64_t changed() const { return m_changed; }

private:
  // Records that GitHub has no such PR (or that we may not see it), so the
  // commands can say so at once. No event: nothing about the PR is known.
  // The time it was first seen missing lets its watch entry and its record
  // expire like those of a closed PR.
  Result<void, PollError> record_missing(const PrCandidate& candidate) {
    const std::optional<PrRecord>& previous = candidate.record;
    PrRecord record;
    record.ref = candidate.ref.text();
    record.fetched_at = m_cycle;
    record.missing = true;
    record.closed_seen_at = previous && previous->closed_seen_at ? *previous->closed_seen_at : m_cycle;
    if (Status s = write(candidate.ref, record); !s) {
      return fail(PollError::os(s.error()));
    }
    m_open.erase(candidate.ref);
    return {};
  }

  // Merges one answer into the PR's record, writing an event when it changed.
  Result<void, PollError> merge(const PrCandidate& candidate, const PrNode& node) {
    // A record of a missing PR, or of a refusal alone, holds nothing to carry
    // over or compare with.
    const std::optional<PrRecord> previous = known_to_github(candidate) ? candidate.record : std::nullopt;
    PrRecord record;
    record.ref = candidate.ref.text();
    record.fetched_at = m_cycle;
    record.summary = summarize_pr(node);
    const bool failing = checks_failed(record.summary);
    if (previous && failing) {
      record.failing = previous->failing;
    }
    if (previous) {
      carry_checks_and_queue(previous->summary, record.summary);
    }
    if (previous && previous->summary.state == "OPEN" && record.summary.state != "OPEN") {
      record.closed_seen_at = m_cycle;
    } else if (previous) {
      record.closed_seen_at = previous->closed_seen_at;
    }

    if (previous && !summary_changed(previous->summary, record.summary)) {
      if (failing && record.failing.empty()) {
        m_failing.push_back(candidate.ref);
      }
    } else {
      if (Status s = append_event(change_event(previous, record)); !s) {
        return fail(PollError::os(s.error()));
      }
      ++m_changed;
      const bool same_failure = previous && previous->summary.checks == record.summary.checks &&
                                previous->summary.head == record.summary.head;
      if (failing && !same_failure) {
        m_failing.push_back(candidate.ref);
      }
    }
    if (Status s = write(candidate.ref, record); !s) {
      return fail(PollError::os(s.error()));
    }
    if (record.summary.state == "OPEN" && !failing && record.summary.checks != "SUCCESS" &&
        (!previous || summary_changed(previous->summary, record.summary) || record.summary.required == "PENDING")) {
      // The verdict of the required checks while the rollup is pending:
      // read when the PR changed and until the required checks settle.
      m_pending.push_back(candidate.ref);
    }
    if (record.summary.state == "OPEN") {
      m_open.insert(candidate.ref);
    } else {
      m_open.erase(candidate.ref);
    }
    return {};
  }

  Json change_event(const std::optional<PrRecord>& previous, const PrRecord& record) const {
    Json event = Json::object();
    event["at"] = m_cycle;
    event["from"] = previous ? event_view(previous->summary) : Json(nullptr);
    event["ref"] = record.ref;
    event["to"] = event_view(record.summary);
    return event;
  }

  DaemonState& m_state;
  std::set<PrRef>& m_open;
  const std::string& m_token;
  std::int64_t m_cycle;
  const LogSink& m_log;
  HeldRecords* m_held;
  std::filesystem::path m_prs;
  std::vector<PrRef> m_failing;
  std::vector<PrRef> m_pending;
  std::uint64_t m_changed = 0;
};

} // namespace

Result<void, PollError> read_prs(DaemonState& state, const std::vector<PrCandidate>& selected, const std::string& token,
                                 std::int64_t cycle, const LogSink& log, PollOutcome& outcome, PrRefusals& refusals,
                                 HeldRecords* held) {
  outcome.prs_read = selected.size();
  if (selected.empty()) {
    return {};
  }
  PrItems prs(state, token, cycle, log, held);
  Result<ItemRead, PollError> read = read_items(prs, selected, cycle, refusals);
  if (!read) {
    return fail(read.error());
  }
  if (truthy(read->rate)) {
    outcome.rate = read->rate;
  }
  outcome.skipped += selected.size() - read->answered;
  outcome.changed = prs.changed();
  return {};
}

Json event_view(const Summary& summary) {
  Json view = Json::object();
  view["checks"] = text_or_null(summary.checks);
  view["draft"] = summary.draft;
  view["head"] = summary.head;
  view["merge_state"] = text_or_null(summary.merge_state);
  view["review"] = text_or_null(summary.review);
  view["state"] = text_or_null(summary.state);
  // The merge queue, only while it has something to say: events of PRs
  // that never met a queue keep their six keys.
  if (summary.merge_queue) {
    view["merge_queue"] =
        Json{{"state", text_or_null(summary.merge_queue->state)},
             {"position", summary.merge_queue->position ? Json(*summary.merge_queue->position) : Json(nullptr)}};
  }
  if (summary.left_merge_queue) {
    view["left_merge_queue"] = *summary.left_merge_queue;
  }
  return view;
}

} // namespace vantle
