#include "daemon/fast_lane.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "daemon/change_lane.h"
#include "daemon/guarded_poll.h"
#include "daemon/iteration.h"
#include "github/answer_limits.h"
#include "store/waiters.h"
#include "util/time.h"

namespace vantle {
namespace {

constexpr double k_idle_look = 2;           // how often the waiters folder is read while nobody waits
constexpr double k_recheck = 1;             // how soon to look again when every item was fresh
constexpr std::int64_t k_low_budget = 1000; // below this `remaining`, the fast lane slows to the poll
constexpr std::size_t k_prs_per_request = 20;
constexpr std::size_t k_commits_per_request = 5;

// A number of the status when it is an integer.
std::optional<std::int64_t> integer_of(const Member<StatusNumber>& member) {
  return member ? member->integer() : std::nullopt;
}

// The interval of the normal poll in force (a low budget lengthens it).
std::int64_t normal_interval(const DaemonState& state) {
  return std::max(integer_of(state.status.interval).value_or(state.config.interval), std::int64_t{1});
}

// `wait_interval`, or the normal interval while the budget is low.
std::int64_t lane_interval(const DaemonState& state) {
  const std::optional<std::int64_t> remaining = json_int64(json_at(member_json(state.status.rate), {"remaining"}));
  if (remaining && *remaining < k_low_budget) {
    return std::max(state.config.wait_interval, normal_interval(state));
  }
  return state.config.wait_interval;
}

std::uint64_t requests_for(std::uint64_t items, std::size_t per_request) {
  return (items + per_request - 1) / per_request;
}

// A failed read: a rate limit pauses the daemon; anything else backs the
// fast lane off alone.
std::optional<std::int64_t> on_failure(DaemonState& state, const PollError& error, double now, double mono,
                                       const LogSink& log) {
  FastLaneState& lane = state.fast_lane;
  const std::string message = error.api ? error.api->message : error.internal;
  lane.last_error = message;
  lane.requests.emplace_back(mono, 1);
  if (error.api && error.api->rate_limited) {
    const std::int64_t start = saturating_i64(now);
    const std::int64_t pause = pause_for_rate_limit(state, *error.api, normal_interval(state), start, log);
    lane.next = mono + static_cast<double>(pause);
    return pause;
  }
  const double cap = static_cast<double>(normal_interval(state));
  lane.delay = std::min(std::max(lane.delay, static_cast<double>(lane.interval)) * 2, cap);
  lane.delay = std::max(lane.delay, static_cast<double>(lane.interval));
  lane.next = mono + lane.delay;
  log(fmt::format("fast lane read failed: {}; next in {}s", message, saturating_i64(lane.delay)));
  return std::nullopt;
}

// The lane's own reads leave out what the change checks vouch for, and
// what they are about to read.
void leave_to_change_checks(const DaemonState& state, Awaited& awaited) {
  const ChangeLaneState& checks = state.change_lane;
  std::erase_if(awaited.prs, [&](const std::string& key) {
    return change_lane_covers(state, key) || checks.pending_prs.contains(key);
  });
  std::erase_if(awaited.commits, [&](const std::string& key) {
    return change_lane_covers(state, key) || checks.pending_commits.contains(key);
  });
}

} // namespace

void keep_own_host(const DaemonState& state, Awaited& awaited) {
  std::erase_if(awaited.prs, [&](const std::string& key) { return !own_pr(state, key); });
  std::erase_if(awaited.commits, [&](const std::string& key) { return !own_commit(state, key); });
}

void publish_fast_lane(DaemonState& state, double mono) {
  FastLaneState& lane = state.fast_lane;
  ChangeLaneState& checks = state.change_lane;
  while (!checks.rounds.empty() && mono - checks.rounds.front().at >= 60) {
    checks.rounds.pop_front();
  }
  FastLaneStatus shown;
  shown.items = lane.items;
  shown.interval = lane.interval;
  shown.requests_last_hour = fast_lane_requests(lane, mono);
  shown.last_read = lane.last_read ? std::optional<StatusNumber>(*lane.last_read) : std::nullopt;
  shown.last_error = lane.last_error;
  shown.budget_percent = k_fast_lane_budget_percent;
  shown.check_interval = state.config.change_check_interval > 0 ? checks.interval : 0;
  std::uint64_t sent = 0;
  std::uint64_t free = 0;
  for (const CheckRound& round : checks.rounds) {
    sent += round.checks;
    free += round.free;
  }
  shown.checks_last_minute = sent;
  shown.free_last_minute = free;
  if (state.status.fast_lane != Member<FastLaneStatus>(shown)) {
    state.status.fast_lane = std::move(shown);
    status_write(state);
  }
}

std::uint64_t fast_lane_batches(std::uint64_t prs, std::uint64_t commits) {
  return requests_for(prs, k_prs_per_request) + requests_for(commits, k_commits_per_request);
}

std::int64_t fast_lane_budget_interval(std::int64_t wait_interval, std::uint64_t batches) {
  // batches * 3600 s / (points an hour * share), rounded up, in whole numbers.
  const auto hourly = static_cast<std::uint64_t>(k_hourly_points * k_fast_lane_budget_percent);
  const auto spread = static_cast<std::int64_t>((batches * 3600 * 100 + hourly - 1) / hourly);
  return std::max(wait_interval, spread);
}

bool fast_lane_budget_allows(FastLaneState& lane, double mono, std::uint64_t batches) {
  const auto hourly = static_cast<std::uint64_t>(k_hourly_points * k_fast_lane_budget_percent / 100);
  return fast_lane_requests(lane, mono) + batches <= hourly;
}

void note_fast_lane_read(DaemonState& state, const FastLaneOutcome& outcome, double now, double mono) {
  FastLaneState& lane = state.fast_lane;
  const std::uint64_t requests = fast_lane_batches(outcome.prs_read, outcome.commits_read);
  if (requests == 0) {
    return;
  }
  lane.requests.emplace_back(mono, requests);
  lane.last_read = saturating_i64(now);
  if (truthy(outcome.rate)) {
    state.status.rate = json_member(kept_rate_limit(outcome.rate)); // the newest word on the shared budget
  }
}

Awaited awaited_items(double now) {
  Awaited awaited;
  for (const Waiter& waiter : live_waiters(now)) {
    (waiter.kind == "pr" ? awaited.prs : awaited.commits).insert(waiter.ref);
  }
  return awaited;
}

double fast_lane_due(const DaemonState& state) {
  if (state.config.wait_interval <= 0) {
    return std::numeric_limits<double>::infinity();
  }
  return state.fast_lane.next;
}

std::uint64_t fast_lane_requests(FastLaneState& lane, double now) {
  while (!lane.requests.empty() && now - lane.requests.front().first >= 3600) {
    lane.requests.pop_front();
  }
  std::uint64_t total = 0;
  for (const auto& [at, count] : lane.requests) {
    total += count;
  }
  return total;
}

std::optional<std::int64_t> fast_lane_tick(DaemonState& state, Clock& clock, const FastLaneRead& read,
                                           const LogSink& log) {
  // The lane keeps its schedule and its hour of requests on the monotonic
  // clock (a clock set back must not stall it); wall time is for files.
  const double now = clock.now();
  const double mono = clock.monotonic();
  FastLaneState& lane = state.fast_lane;
  if (!read) {
    return std::nullopt;
  }
  if (state.config.wait_interval <= 0) {
    lane.interval = 0; // shown as off
    publish_fast_lane(state, mono);
    return std::nullopt;
  }
  if (!(mono >= fast_lane_due(state))) {
    return std::nullopt;
  }
  Awaited awaited = awaited_items(now);
  keep_own_host(state, awaited);
  lane.items = awaited.size();
  leave_to_change_checks(state, awaited);
  // More batches lengthen the interval, so that the lane keeps its share.
  lane.interval = std::max(lane_interval(state),
                           fast_lane_budget_interval(state.config.wait_interval,
                                                     fast_lane_batches(awaited.prs.size(), awaited.commits.size())));
  const std::optional<std::int64_t> limited = integer_of(state.status.rate_limited_until);
  if (awaited.size() == 0 || (limited && static_cast<double>(*limited) > now) ||
      !fast_lane_budget_allows(lane, mono, fast_lane_batches(awaited.prs.size(), awaited.commits.size()))) {
    lane.next = mono + k_idle_look;
    publish_fast_lane(state, mono);
    return std::nullopt;
  }
  // An item read less than an interval ago (by a poll, as a rule) is not
  // read again; the second of slack covers the whole-second fetched_at.
  awaited.min_age = std::max(static_cast<double>(lane.interval) - 1, 0.0);
  const FastLaneResult result = guarded_poll<FastLaneOutcome>([&] { return read(state, awaited); });
  if (!result) {
    std::optional<std::int64_t> pause = on_failure(state, result.error(), now, mono, log);
    publish_fast_lane(state, mono);
    return pause;
  }
  const std::uint64_t requests = fast_lane_batches(result->prs_read, result->commits_read);
  note_fast_lane_read(state, *result, now, mono);
  lane.delay = 0;
  lane.last_error.reset();
  // When a poll had just read every item, look again in a second: each item
  // is then read an interval after its last read, not up to two.
  lane.next = mono + (requests > 0 ? static_cast<double>(lane.interval) : k_recheck);
  publish_fast_lane(state, mono);
  return std::nullopt;
}

} // namespace vantle
