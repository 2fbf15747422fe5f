// The fast lane: while somebody runs `vantle wait` on a PR or a commit, the
// daemon reads just those items every `wait_interval` seconds between its
// polls, on the same budget.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "daemon/state.h"

namespace vantle {

// The items live waiters wait on (watch-list keys), and how young a record
// may be to spare its read (a poll has just read it).
struct Awaited {
  std::set<std::string> prs;
  std::set<std::string> commits;
  double min_age = 0;

  std::size_t size() const { return prs.size() + commits.size(); }
};

struct FastLaneOutcome {
  RateLimit rate;
  std::uint64_t prs_read = 0;
  std::uint64_t commits_read = 0;
};

using FastLaneResult = Result<FastLaneOutcome, PollError>;

// One fast-lane read of the awaited items (read_awaited in the daemon).
using FastLaneRead = std::function<FastLaneResult(DaemonState& state, const Awaited& awaited)>;

// The items of every live waiter (waiter files of dead processes are removed).
Awaited awaited_items(double now);

// When (on the monotonic clock) the loop should wake for the next fast-lane
// read; infinity while the fast lane is off (`wait_interval` 0 or less).
double fast_lane_due(const DaemonState& state);

// Runs a fast-lane read when one is due: the interval is `wait_interval`,
// the normal interval while the last `remaining` is below 1000, nothing
// during a rate-limit pause; a failed read backs off (doubling, at most the
// normal interval) without touching the poll's health fields. Returns the
// seconds of the rate-limit pause a rate-limited answer started.
std::optional<std::int64_t> fast_lane_tick(DaemonState& state, Clock& clock, const FastLaneRead& read,
                                           const LogSink& log);

// The requests the fast lane made in the hour before `now` (monotonic).
std::uint64_t fast_lane_requests(FastLaneState& lane, double now);

// The fast lane's budget: its reads (blind ones and those of changed items)
// spend at most this share of GitHub's hourly GraphQL points, a point a
// request; the normal poll keeps the rest.
inline constexpr std::int64_t k_fast_lane_budget_percent = 20;
inline constexpr std::int64_t k_hourly_points = 5000;

// The GraphQL requests one read of these items takes (20 PRs or 5 commits a
// request).
std::uint64_t fast_lane_batches(std::uint64_t prs, std::uint64_t commits);

// Seconds between blind reads of `batches` requests each: `wait_interval`,
// or longer so that they stay within the budget.
std::int64_t fast_lane_budget_interval(std::int64_t wait_interval, std::uint64_t batches);

// Whether `batches` more requests fit in the last hour's budget at `mono`.
bool fast_lane_budget_allows(FastLaneState& lane, double mono, std::uint64_t batches);

// Books a successful read of the lane (`mono` monotonic, `now` Unix): its
// requests in the lane's hour, the read's time, and the budget it reported.
void note_fast_lane_read(DaemonState& state, const FastLaneOutcome& outcome, double now, double mono);

// Leaves only the items of the state's host: each host's loop reads its own.
void keep_own_host(const DaemonState& state, Awaited& awaited);

// Writes the lane's numbers (the change checks' among them) to daemon.json
// when they changed.
void publish_fast_lane(DaemonState& state, double mono);

} // namespace vantle
