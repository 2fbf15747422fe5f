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

} // namespace vantle
