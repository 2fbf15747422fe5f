#include "daemon/change_lane.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "daemon/guarded_poll.h"
#include "daemon/iteration.h"
#include "daemon/token_cache.h"
#include "github/change_checks.h"
#include "store/waiters.h"
#include "util/parallel.h"
#include "util/time.h"

namespace vantle {
namespace {

constexpr double k_idle_look = 2;          // how often the waiters are looked at while nobody waits
constexpr double k_min_pause = 60;         // after a rate-limited check that names no later time
constexpr std::size_t k_check_threads = 4; // checks in flight at once
constexpr double k_minute = 60;

// What one item's checks found.
struct ItemCheck {
  std::string key;
  std::string pr_ref; // a PR's ref text, the poll's name for it
  bool pr = false;
  bool covered = true;  // every check came with an ETag and none failed
  bool changed = false; // some check gave a full answer
  std::uint64_t checks = 0;
  std::uint64_t free = 0;
  std::optional<std::string> head; // a PR's head sha
  std::vector<std::pair<std::string, std::string>> etags;
  std::vector<std::string> failed; // keys of the checks that got no answer
  std::optional<ApiError> rate_limited;
  // When (wall clock) its first check was sent and its last one answered:
  // an unchanged item was so at least from the first, a changed answer came
  // by the last.
  double started = 0;
  double finished = 0;
};

// ETags are kept per token: another token's answers may differ.
std::string token_key(const std::string& token) { return fmt::format("{:016x}", std::hash<std::string>{}(token)); }

class Checker {
public:
  Checker(GitHubClient& client, const ChangeLaneState& lane, std::string token_key, std::string token, Clock& clock)
      : m_client(client), m_lane(lane), m_key(std::move(token_key)), m_token(std::move(token)), m_clock(clock) {}

  // One check of `path`; the body of a full answer, or nothing.
  std::optional<Json> check(ItemCheck& item, const std::string& path) {
    const std::string key = m_key + " " + path;
    const auto known = m_lane.etags.find(key);
    const std::optional<std::string> etag =
        known == m_lane.etags.end() ? std::nullopt : std::optional<std::string>(known->second);
    ++item.checks;
    ApiResult<ConditionalAnswer> answer = m_client.check_change(path, etag, m_token);
    if (!answer) {
      item.covered = false;
      item.failed.push_back(key);
      if (answer.error().rate_limited) {
        item.rate_limited = answer.error();
      }
      return std::nullopt;
    }
    if (!answer->etag) {
      item.covered = false; // a host that sends none: the fast lane reads it
    } else {
      item.etags.emplace_back(key, *answer->etag);
    }
    if (answer->not_modified) {
      ++item.free;
      return std::nullopt;
    }
    item.changed = true;
    return std::move(answer->body);
  }

  ItemCheck check_pr(const std::string& key, const PrRef& pr) {
    ItemCheck item;
    item.key = key;
    item.pr_ref = pr.text();
    item.pr = true;
    item.started = m_clock.now();
    item.finished = item.started;
    std::optional<Json> body = check(item, pr_check_path(pr));
    if (body) {
      item.head = pr_answer_head(*body);
    } else if (const auto known = m_lane.heads.find(key); known != m_lane.heads.end() && item.covered) {
      item.head = known->second;
    }
    if (!item.head) {
      item.covered = false;
      item.finished = m_clock.now();
      return item;
    }
    for (const std::string& path : head_check_paths(pr.owner, pr.name, *item.head)) {
      check(item, path);
      if (item.rate_limited) {
        break;
      }
    }
    item.finished = m_clock.now();
    return item;
  }

  ItemCheck check_commit(const std::string& key, const CommitRef& commit) {
    ItemCheck item;
    item.key = key;
    for (const std::string& path : commit_check_paths(commit)) {
      check(item, path);
      if (item.rate_limited) {
        break;
      }
    }
    return item;
  }

private:
  GitHubClient& m_client;
  const ChangeLaneState& m_lane;
  std::string m_key;
  std::string m_token;
  Clock& m_clock; // read from the check threads
};

// Every awaited item's checks, a few in flight at once.
std::vector<ItemCheck> check_all(DaemonState& state, const Awaited& awaited, const std::string& token, Clock& clock) {
  struct Item {
    std::string key;
    std::optional<PrRef> pr;
    std::optional<CommitRef> commit;
  };
  std::vector<Item> items;
  for (const std::string& key : awaited.prs) {
    if (std::optional<PrRef> pr = own_pr(state, key)) {
      items.push_back({key, std::move(pr), std::nullopt});
    }
  }
  for (const std::string& key : awaited.commits) {
    if (std::optional<CommitRef> commit = own_commit(state, key)) {
      items.push_back({key, std::nullopt, std::move(commit)});
    }
  }
  std::vector<ItemCheck> results(items.size());
  Checker checker(*state.client, state.change_lane, token_key(token), token, clock);
  run_jobs(items.size(), k_check_threads, [&](std::size_t i) {
    results[i] = items[i].pr ? checker.check_pr(items[i].key, *items[i].pr)
                             : checker.check_commit(items[i].key, *items[i].commit);
  });
  return results;
}

// Takes a round's findings: the ETags and heads of the items still awaited
// (the others are forgotten), the covered set, the changed items to read,
// and the round's counts. Returns a rate-limited failure among them.
std::optional<ApiError> take_round(ChangeLaneState& lane, std::vector<ItemCheck>& results, double mono) {
  std::map<std::string, std::string> etags;
  std::map<std::string, std::string> heads;
  lane.covered.clear();
  CheckRound round{mono, 0, 0};
  std::optional<ApiError> limited;
  for (ItemCheck& item : results) {
    for (auto& [key, etag] : item.etags) {
      etags[key] = std::move(etag);
    }
    if (item.head) {
      heads[item.key] = *item.head;
    }
    if (item.pr) {
      // What a poll may take for a read: a round that found every check of
      // the PR unchanged, against the answer its ETags name.
      if (item.covered && item.changed) {
        lane.answered_at[item.pr_ref] = item.finished;
        lane.unchanged_at.erase(item.pr_ref);
      } else if (item.covered && lane.answered_at.contains(item.pr_ref)) {
        lane.unchanged_at[item.pr_ref] = item.started;
      } else if (!item.covered) {
        lane.answered_at.erase(item.pr_ref);
        lane.unchanged_at.erase(item.pr_ref);
      }
    }
    if (item.covered) {
      lane.covered.insert(item.key);
      // Only a covered item is read on a change: one of a host without
      // ETags would look changed every round.
      if (item.changed) {
        (item.pr ? lane.pending_prs : lane.pending_commits).insert(item.key);
      }
    }
    round.checks += item.checks;
    round.free += item.free;
    if (item.rate_limited && !limited) {
      limited = item.rate_limited;
    }
  }
  // A check that failed keeps the ETag it had: it still names that answer.
  for (const ItemCheck& item : results) {
    for (const std::string& key : item.failed) {
      if (const auto old = lane.etags.find(key); old != lane.etags.end()) {
        etags.emplace(key, old->second);
      }
    }
    if (const auto old = lane.heads.find(item.key); old != lane.heads.end() && !item.head) {
      heads.emplace(item.key, old->second);
    }
  }
  lane.etags = std::move(etags);
  lane.heads = std::move(heads);
  lane.rounds.push_back(round);
  return limited;
}

// Forgets what no awaited item needs any more (ETags of items nobody
// waits on, pending reads of items whose waits ended).
void forget_unawaited(ChangeLaneState& lane, const Awaited& awaited) {
  std::erase_if(lane.pending_prs, [&](const std::string& key) { return !awaited.prs.contains(key); });
  std::erase_if(lane.pending_commits, [&](const std::string& key) { return !awaited.commits.contains(key); });
  std::erase_if(lane.covered,
                [&](const std::string& key) { return !awaited.prs.contains(key) && !awaited.commits.contains(key); });
}

// Forgets the vouching for PRs nobody waits on any more.
void forget_unawaited_prs(DaemonState& state, const Awaited& awaited) {
  std::set<std::string> refs;
  for (const std::string& key : awaited.prs) {
    if (std::optional<PrRef> pr = own_pr(state, key)) {
      refs.insert(pr->text());
    }
  }
  ChangeLaneState& lane = state.change_lane;
  const auto unawaited = [&](const auto& entry) { return !refs.contains(entry.first); };
  std::erase_if(lane.answered_at, unawaited);
  std::erase_if(lane.unchanged_at, unawaited);
  std::erase_if(lane.vouched_polls, unawaited);
}

void drop_old_rounds(ChangeLaneState& lane, double mono) {
  while (!lane.rounds.empty() && mono - lane.rounds.front().at >= k_minute) {
    lane.rounds.pop_front();
  }
}

// The changed items, read at once when the fast lane's budget allows.
std::optional<std::int64_t> read_pending(DaemonState& state, const FastLaneRead& read, double now, double mono,
                                         const LogSink& log) {
  ChangeLaneState& lane = state.change_lane;
  if (lane.pending_prs.empty() && lane.pending_commits.empty()) {
    return std::nullopt;
  }
  const std::uint64_t batches = fast_lane_batches(lane.pending_prs.size(), lane.pending_commits.size());
  if (!fast_lane_budget_allows(state.fast_lane, mono, batches)) {
    return std::nullopt; // read once the hour's spending leaves room
  }
  Awaited changed;
  changed.prs = lane.pending_prs;
  changed.commits = lane.pending_commits;
  changed.min_age = 0;
  const FastLaneResult result = guarded_poll<FastLaneOutcome>([&] { return read(state, changed); });
  if (!result) {
    const PollError& error = result.error();
    state.fast_lane.requests.emplace_back(mono, 1);
    if (error.api && error.api->rate_limited) {
      const std::int64_t start = saturating_i64(now);
      const std::int64_t normal = std::max(state.config.interval, std::int64_t{1});
      return pause_for_rate_limit(state, *error.api, normal, start, log);
    }
    log(fmt::format("reading changed items failed: {}", error.api ? error.api->message : error.internal));
    return std::nullopt;
  }
  note_fast_lane_read(state, *result, now, mono);
  lane.pending_prs.clear();
  lane.pending_commits.clear();
  return std::nullopt;
}

} // namespace

std::int64_t change_check_interval(std::int64_t setting, std::uint64_t checks) {
  // checks * 60 s / (points a minute * share), rounded up, in whole numbers.
  const auto allowed = static_cast<std::uint64_t>(k_check_points_per_minute * k_check_share_percent);
  const std::uint64_t scaled = checks * static_cast<std::uint64_t>(k_minute) * 100;
  const auto spread = static_cast<std::int64_t>((scaled + allowed - 1) / allowed);
  return std::max(setting, spread);
}

double change_lane_due(const DaemonState& state) {
  if (state.config.change_check_interval <= 0 || !state.client) {
    return std::numeric_limits<double>::infinity();
  }
  return state.change_lane.next;
}

bool change_lane_covers(const DaemonState& state, const std::string& key) {
  return state.config.change_check_interval > 0 && state.change_lane.covered.contains(key);
}

std::optional<double> change_lane_vouches(const DaemonState& state, const std::string& ref, double read_at,
                                          double since) {
  const ChangeLaneState& lane = state.change_lane;
  if (state.config.change_check_interval <= 0) {
    return std::nullopt;
  }
  const auto answered = lane.answered_at.find(ref);
  const auto unchanged = lane.unchanged_at.find(ref);
  if (answered == lane.answered_at.end() || unchanged == lane.unchanged_at.end()) {
    return std::nullopt;
  }
  if (const auto polls = lane.vouched_polls.find(ref);
      polls != lane.vouched_polls.end() && polls->second >= k_max_vouched_polls) {
    return std::nullopt;
  }
  // Only a round a whole second after the read vouches: the record's time
  // is in whole seconds.
  if (answered->second > read_at || unchanged->second < read_at + 1 || unchanged->second < since) {
    return std::nullopt;
  }
  return unchanged->second;
}

void note_vouched_poll(DaemonState& state, const std::string& ref, bool vouched) {
  ChangeLaneState& lane = state.change_lane;
  if (vouched) {
    ++lane.vouched_polls[ref];
  } else {
    lane.vouched_polls.erase(ref);
  }
}

std::optional<std::int64_t> change_lane_tick(DaemonState& state, Clock& clock, const FastLaneRead& read,
                                             const LogSink& log) {
  ChangeLaneState& lane = state.change_lane;
  const double now = clock.now();
  const double mono = clock.monotonic();
  if (!read || !state.client) {
    return std::nullopt;
  }
  if (state.config.change_check_interval <= 0) {
    lane = ChangeLaneState();
    publish_fast_lane(state, mono);
    return std::nullopt;
  }
  if (!(mono >= lane.next)) {
    return std::nullopt;
  }
  drop_old_rounds(lane, mono);
  Awaited awaited = awaited_items(now);
  keep_own_host(state, awaited);
  forget_unawaited(lane, awaited);
  forget_unawaited_prs(state, awaited);
  const std::optional<std::int64_t> limited =
      state.status.rate_limited_until ? state.status.rate_limited_until->integer() : std::nullopt;
  if (awaited.size() == 0 || (limited && static_cast<double>(*limited) > now) || mono < lane.paused_until) {
    lane.covered.clear(); // nobody vouches for them meanwhile
    lane.interval = state.config.change_check_interval;
    lane.next = mono + k_idle_look;
    publish_fast_lane(state, mono);
    return std::nullopt;
  }
  Result<std::string, ApiError> token = poll_token(state, clock, log);
  if (!token) {
    lane.covered.clear();
    lane.interval = state.config.change_check_interval;
    lane.next = mono + static_cast<double>(lane.interval);
    publish_fast_lane(state, mono);
    return std::nullopt;
  }
  std::vector<ItemCheck> results = check_all(state, awaited, *token, clock);
  const std::optional<ApiError> rate_limited = take_round(lane, results, mono);
  lane.interval = change_check_interval(state.config.change_check_interval, lane.rounds.back().checks);
  lane.next = mono + static_cast<double>(lane.interval);
  if (rate_limited) {
    // REST's own limit: the checks wait, and their items go back to the
    // fast lane; the GraphQL reads are not held up by it.
    std::optional<std::int64_t> reset = rate_limited->reset ? parse_time(*rate_limited->reset) : std::nullopt;
    const double pause = std::max(k_min_pause, reset ? static_cast<double>(*reset) - now : 0.0);
    lane.paused_until = mono + pause;
    lane.covered.clear();
    log(fmt::format("change checks rate limited: {}; again in {}s", rate_limited->message, saturating_i64(pause)));
  }
  std::optional<std::int64_t> pause = read_pending(state, read, now, mono, log);
  publish_fast_lane(state, mono);
  return pause;
}

} // namespace vantle
