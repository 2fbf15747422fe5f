#include "commits/poll.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "commits/decode.h"
#include "commits/deploy_lookups.h"
#include "commits/deploys.h"
#include "commits/item_poll.h"
#include "commits/runs_memory.h"
#include "commits/summary_line.h"
#include "refs/commit_ref.h"
#include "refs/resolver.h"
#include "store/commit_record.h"
#include "store/events.h"
#include "store/watch_list.h"
#include "util/time.h"

namespace vantle {
namespace {

constexpr std::size_t k_max_commits = 50;
constexpr double k_retry_after = 300;    // a commit GitHub left out of its answer
constexpr double k_settled_reread = 300; // settled or missing commits

struct Selected {
  std::string key; // the watch-list key, also the retry-memory key
  CommitRef ref;
  std::optional<CommitRecord> record;
  int rank = 0;
  std::int64_t fetched_at = 0; // 0 without a record
};

bool is_settled(const CommitRecord& record) {
  if (record.missing) {
    return true;
  }
  if (!record.summary) {
    return false;
  }
  const std::optional<CommitVerdict> verdict = summarize_commit(*record.summary, std::nullopt);
  return verdict && (verdict->checks == "SUCCESS" || verdict->checks == "FAILURE");
}

// The rank of a commit with a record, or nothing when it needs no reading
// now. A refused commit counts as settled, read at the time of the refusal,
// and asked about since it when asked in that same whole second too.
std::optional<int> rank_of(const CommitRecord& record, const Watch& entry, double cycle) {
  const std::int64_t read_at = record.refused ? record.refused->at : record.fetched_at;
  const bool settled = record.refused || is_settled(record);
  const std::int64_t asked_after = record.refused ? read_at - 1 : read_at;
  if (entry.last_asked && *entry.last_asked > asked_after) {
    return 0;
  }
  if (!settled || from_the_future(static_cast<double>(read_at), cycle)) {
    return 1; // a record from the future is read again: no command takes it for fresh
  }
  if (cycle - static_cast<double>(read_at) >= k_settled_reread) {
    return 2;
  }
  return std::nullopt;
}

// The watched commit if it needs reading in this cycle, with its rank: 0
// without a record or when asked after its last read, 1 while its checks
// run, 2 when settled but stale. A refused commit that needs no reading yet
// is noted in `standing` by its key. An awaited commit (`awaited_age` set)
// is read whatever its rank, unless its record is younger than that many
// seconds or GitHub refused it and it needs no reading yet.
std::optional<Selected> select_one(const CommitScope& scope, const std::string& key, const Watch& entry,
                                   const std::map<std::string, double>& retry, double cycle,
                                   std::map<std::string, std::string>& standing,
                                   std::optional<double> awaited_age = std::nullopt) {
  if (cycle >= static_cast<double>(commit_watch_deadline(entry))) {
    return std::nullopt; // expired; the PR poll removes the entry
  }
  // A time further ahead than the retry wait was set before the clock went
  // back: it holds nothing back.
  if (const auto it = retry.find(key); it != retry.end() && it->second > cycle && it->second - cycle <= k_retry_after) {
    return std::nullopt;
  }
  Result<CommitRef> ref = parse_commit_ref(scope.resolver, key);
  if (!ref || ref->host != scope.host) {
    return std::nullopt;
  }
  Selected out{key, std::move(*ref), std::nullopt, 0, 0};
  out.record = load_commit_record(out.ref);
  if (!out.record) {
    return out;
  }
  out.fetched_at = out.record->fetched_at;
  if (awaited_age && !out.record->refused) {
    const double age = cycle - static_cast<double>(out.fetched_at);
    if (age >= 0 && age < *awaited_age) {
      return std::nullopt; // a poll has just read it
    }
    out.rank = 0;
    return out;
  }
  const std::optional<int> rank = rank_of(*out.record, entry, cycle);
  if (!rank) {
    if (out.record->refused) {
      standing.emplace(key, out.record->refused->message);
    }
    return std::nullopt;
  }
  out.rank = *rank;
  return out;
}

// At most 50 commits, best rank first, then the longest unread. With
// `awaited`, only the watched commits it names are candidates.
std::vector<Selected> select_commits(const CommitScope& scope, const std::map<std::string, double>& retry, double cycle,
                                     std::map<std::string, std::string>& standing,
                                     const AwaitedCommits* awaited = nullptr) {
  std::vector<Selected> selected;
  std::set<CommitRef> seen; // two keys naming one commit are read once
  for (const auto& [key, entry] : load_watch_list(WatchList::commit_watch)) {
    if (awaited && !awaited->keys.contains(key)) {
      continue;
    }
    std::optional<Selected> one =
        select_one(scope, key, entry, retry, cycle, standing, awaited ? std::optional(awaited->min_age) : std::nullopt);
    if (one && seen.insert(one->ref).second) {
      selected.push_back(std::move(*one));
    }
  }
  std::stable_sort(selected.begin(), selected.end(), [](const Selected& a, const Selected& b) {
    return std::tie(a.rank, a.fetched_at) < std::tie(b.rank, b.fetched_at);
  });
  if (selected.size() > k_max_commits) {
    selected.resize(k_max_commits);
  }
  return selected;
}

// Records what the cycle learned of the retry memory: a commit GitHub
// answered for may be read again at once, one it left out not for 300 s. (A
// refused commit counts as answered here: its record keeps the time.)
void update_retry(std::map<std::string, double>& retry, const std::vector<Selected>& requested,
                  const std::set<CommitRef>& returned, double cycle) {
  // Times already passed hold nothing back any more.
  std::erase_if(retry, [cycle](const auto& item) { return item.second <= cycle; });
  for (const Selected& commit : requested) {
    if (returned.contains(commit.ref)) {
      retry.erase(commit.key);
    } else {
      retry[commit.key] = cycle + k_retry_after;
    }
  }
}

Result<void, PollError> write_missing(const Selected& commit, std::int64_t cycle_seconds) {
  CommitRecord record;
  record.ref = commit.ref.text();
  record.fetched_at = cycle_seconds;
  record.missing = true;
  if (commit.record) {
    record.contains = commit.record->contains; // the comparison memory only grows
  }
  if (Status written = write_commit_record(commit.ref, record); !written) {
    return fail(PollError::os(written.error()));
  }
  return {};
}

// Writes the event when the commit changed, then its new record.
Result<void, PollError> store_commit(const PolledCommit& commit, const std::optional<CommitRecord>& previous,
                                     std::int64_t cycle_seconds) {
  const std::string ref = commit.ref.text();
  const bool had_facts = previous && !previous->missing && previous->summary;
  if (!had_facts || commit_changed(*previous->summary, commit.facts)) {
    Json event = Json::object();
    event["at"] = cycle_seconds;
    event["commit"] = commit_summary_line(ref, commit.facts, std::nullopt);
    event["ref"] = ref;
    if (Status appended = append_event(event); !appended) {
      return fail(PollError::os(appended.error()));
    }
  }
  CommitRecord record;
  record.ref = ref;
  record.fetched_at = cycle_seconds;
  record.summary = commit.facts;
  record.contains = commit.contains;
  if (Status written = write_commit_record(commit.ref, record); !written) {
    return fail(PollError::os(written.error()));
  }
  return {};
}

// The commits on their way to a new record (`previous` holds each one's old
// record).
struct Decoded {
  std::vector<PolledCommit> commits;
  std::vector<const std::optional<CommitRecord>*> previous;
};

// From the decoded facts to the written records: deployment runs, the
// environment fields, compares, events and records, then runs.json.
Result<void, PollError> complete_and_store(GitHubClient& client, const std::string& token, Decoded& decoded,
                                           double cycle, std::int64_t cycle_seconds) {
  RunsMemory memory = load_runs_memory();
  if (auto runs = look_up_runs(client, token, decoded.commits, memory, cycle); !runs) {
    return fail(runs.error());
  }
  for (PolledCommit& commit : decoded.commits) {
    fill_deploy_fields(commit.facts, commit.answers);
  }
  if (auto compared = compare_deployed(client, token, decoded.commits); !compared) {
    return fail(compared.error());
  }
  for (std::size_t i = 0; i < decoded.commits.size(); ++i) {
    PolledCommit& commit = decoded.commits[i];
    fill_live(commit.facts, commit.contains);
    if (auto stored = store_commit(commit, *decoded.previous[i], cycle_seconds); !stored) {
      return fail(stored.error());
    }
  }
  if (Status written = write_runs_memory(memory, cycle, k_runs_memory_life); !written) {
    return fail(PollError::os(written.error()));
  }
  return {};
}

// The commit side of the item poll. Its records are written only once every
// refusal is kept, as a commit's merge waits for the whole answer: the
// deployment runs and compares are looked up across all commits.
class CommitItems {
public:
  using Candidate = Selected;
  using Key = std::string;
  using Fetch = CommitFetch;
  using Node = CommitNode;

  CommitItems(GitHubClient& client, const std::string& token, std::map<std::string, double>& retry, double cycle)
      : m_client(client), m_token(token), m_retry(retry), m_cycle(cycle),
        m_cycle_seconds(cycle > 0 ? saturating_i64(cycle) : 0) {}

  ApiResult<CommitFetch> fetch(const std::vector<CommitRef>& refs) { return m_client.fetch_commits(refs, m_token); }
  static const auto& answers(const CommitFetch& fetched) { return fetched.commits; }

  // The retry memory learns which commits GitHub answered for, refused ones
  // included.
  void matched(const std::vector<Selected>& selected,
               const std::vector<std::pair<const Selected*, const CommitNode*>>& answered, const CommitFetch& fetched) {
    std::set<CommitRef> returned;
    for (const auto& [commit, node] : answered) {
      returned.insert(commit->ref);
    }
    for (const auto& [ref, error] : fetched.refused) {
      returned.insert(ref);
    }
    update_retry(m_retry, selected, returned, m_cycle);
  }

  // A commit whose answer does not decode is one GitHub does not know: it
  // gets its `missing` record in finish.
  Result<void, PollError> take(const Selected& commit, const CommitNode& node, const CommitFetch&) {
    std::optional<CommitSummary> facts = decode_commit(node);
    if (!facts) {
      m_missing.push_back(&commit);
      return {};
    }
    RunAnswers answers = own_run_answers(*facts);
    PolledCommit polled{commit.ref, std::move(*facts), std::move(answers), {}};
    if (commit.record) {
      polled.contains = commit.record->contains;
    }
    m_decoded.commits.push_back(std::move(polled));
    m_decoded.previous.push_back(&commit.record);
    return {};
  }

  static CommitRecord blank(const CommitRef& ref, std::int64_t cycle) {
    CommitRecord record;
    record.ref = ref.text();
    record.fetched_at = cycle;
    return record;
  }
  static Status write(const CommitRef& ref, const CommitRecord& record) { return write_commit_record(ref, record); }
  static const std::string& key(const Selected& commit) { return commit.key; }

  Result<void, PollError> finish() {
    for (const Selected* commit : m_missing) {
      if (auto written = write_missing(*commit, m_cycle_seconds); !written) {
        return fail(written.error());
      }
    }
    return complete_and_store(m_client, m_token, m_decoded, m_cycle, m_cycle_seconds);
  }

private:
  GitHubClient& m_client;
  const std::string& m_token;
  std::map<std::string, double>& m_retry;
  double m_cycle;
  std::int64_t m_cycle_seconds;
  std::vector<const Selected*> m_missing;
  Decoded m_decoded;
};

// Reads the selected commits in one fetch_commits call and stores what
// GitHub answered; `refused` holds the refused commits that needed no read.
Result<CommitPollOutcome, PollError> read_commits(GitHubClient& client, std::map<std::string, double>& retry,
                                                  const std::string& token, double cycle_time,
                                                  const std::vector<Selected>& selected,
                                                  std::map<std::string, std::string> refused) {
  CommitPollOutcome outcome;
  outcome.skipped = refused.size();
  if (selected.empty()) {
    outcome.refused.assign(refused.begin(), refused.end());
    return outcome;
  }
  CommitItems commits(client, token, retry, cycle_time);
  const std::int64_t cycle_seconds = cycle_time > 0 ? saturating_i64(cycle_time) : 0;
  Result<ItemRead, PollError> read = read_items(commits, selected, cycle_seconds, refused);
  if (!read) {
    return fail(read.error());
  }
  outcome.rate = read->rate;
  outcome.read = selected.size();
  outcome.skipped += selected.size() - read->answered;
  outcome.refused.assign(refused.begin(), refused.end());
  return outcome;
}

} // namespace

Result<CommitPollOutcome, PollError> poll_commits(GitHubClient& client, const CommitScope& scope,
                                                  std::map<std::string, double>& retry, const std::string& token,
                                                  double cycle_time) {
  std::map<std::string, std::string> refused;
  std::vector<Selected> selected = select_commits(scope, retry, cycle_time, refused);
  return read_commits(client, retry, token, cycle_time, selected, std::move(refused));
}

Result<CommitPollOutcome, PollError> poll_awaited_commits(GitHubClient& client, const CommitScope& scope,
                                                          std::map<std::string, double>& retry,
                                                          const std::string& token, double cycle_time,
                                                          const AwaitedCommits& awaited) {
  std::map<std::string, std::string> refused;
  std::vector<Selected> selected = select_commits(scope, retry, cycle_time, refused, &awaited);
  return read_commits(client, retry, token, cycle_time, selected, std::move(refused));
}

} // namespace vantle
