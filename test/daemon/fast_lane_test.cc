// The fast lane's rules on a fake clock: which items it reads, how often,
// how it backs off and what it leaves alone.
#include "daemon/fast_lane.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "daemon/loop.h"
#include "store/json_file.h"
#include "store/paths.h"
#include "store/waiters.h"
#include "support/fakes.h"
#include "support/temp.h"

namespace vantle {
namespace {

constexpr double k_t0 = 1'700'000'000;

struct Read {
  double at;
  Awaited awaited;
};

class FastLane : public ::testing::Test {
protected:
  FastLane() {
    state.config.interval = 60;
    state.config.wait_interval = 10;
    state.status.interval = 60;
    state.status.rate = Json{{"remaining", 4000}};
    await(::getpid(), "acme/web#1", "pr");
  }

  void await(std::int64_t pid, const std::string& ref, const std::string& kind, double at = k_t0) {
    const auto now = static_cast<std::int64_t>(at);
    ASSERT_TRUE(write_waiter(Waiter{pid, ref, kind, now + 3600, now, now}));
  }

  // Runs the loop until `until` seconds after the start; the normal poll
  // succeeds and reports `remaining`.
  void run_for(double until, std::int64_t remaining = 4000) {
    const PollFunction poll = [&, remaining](DaemonState&) -> PollResult {
      polls.push_back(clock.now());
      PollOutcome outcome;
      outcome.rate = Json{{"remaining", remaining}};
      return outcome;
    };
    run_loop(
        state, clock, poll, [this](std::string_view line) { log.emplace_back(line); },
        [&] { return clock.now() < k_t0 + until; }, read);
  }

  std::vector<double> read_offsets() const {
    std::vector<double> out;
    for (const Read& r : reads) {
      out.push_back(r.at - k_t0);
    }
    return out;
  }

  Json fast_lane_status() const { return read_json_file(daemon_status_path()).value_or(Json())["fast_lane"]; }

  test::TestHome home;
  test::FakeClock clock{k_t0};
  DaemonState state;
  std::vector<double> polls;
  std::vector<Read> reads;
  std::vector<std::string> log;
  std::function<FastLaneResult()> answer = [] {
    FastLaneOutcome outcome;
    outcome.prs_read = 1;
    return FastLaneResult(outcome);
  };
  FastLaneRead read = [this](DaemonState&, const Awaited& awaited) {
    reads.push_back({clock.now(), awaited});
    return answer();
  };
};

void expect_offsets(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i], want[i], 0.02) << "read " << i;
  }
}

TEST_F(FastLane, ReadsTheAwaitedItemsEveryWaitIntervalOnTime) {
  await(::getppid(), "acme/api@0123456789abcdef0123456789abcdef01234567", "commit");
  run_for(45);
  ASSERT_EQ(polls.size(), 1u);
  // Woken for each read, not at the next 2-second tick.
  expect_offsets(read_offsets(), {0.01, 10.01, 20.01, 30.01, 40.01});
  EXPECT_EQ(reads[0].awaited.prs, std::set<std::string>{"acme/web#1"});
  EXPECT_EQ(reads[0].awaited.commits, std::set<std::string>{"acme/api@0123456789abcdef0123456789abcdef01234567"});
  EXPECT_DOUBLE_EQ(reads[0].awaited.min_age, 9); // an item read within the interval waits
  const Json lane = fast_lane_status();
  EXPECT_EQ(lane["items"], 2);
  EXPECT_EQ(lane["interval"], 10);
  EXPECT_EQ(lane["requests_last_hour"], 5);
  EXPECT_EQ(lane["last_read"], static_cast<std::int64_t>(k_t0 + 40.01));
  EXPECT_TRUE(lane["last_error"].is_null());
}

// When a poll has just read every awaited item, the fast lane looks again
// every second, so each item is read an interval after its last read.
TEST_F(FastLane, ItemsAPollJustReadAreReadAnIntervalLater) {
  int fresh = 3;
  answer = [&] {
    FastLaneOutcome outcome;
    outcome.prs_read = fresh-- > 0 ? 0 : 1;
    return FastLaneResult(outcome);
  };
  run_for(15);
  expect_offsets(read_offsets(), {0.01, 1.01, 2.01, 3.01, 13.01});
  EXPECT_EQ(fast_lane_status()["requests_last_hour"], 2);
}

TEST_F(FastLane, NobodyWaitingCostsNothingAndAnOffLaneNeverReads) {
  remove_waiter(::getpid());
  run_for(30);
  EXPECT_TRUE(reads.empty());
  EXPECT_EQ(fast_lane_status()["items"], 0);

  await(::getpid(), "acme/web#1", "pr");
  state.config.wait_interval = 0;
  clock.set(k_t0);
  const std::size_t before = clock.sleeps.size();
  run_for(30);
  EXPECT_TRUE(reads.empty());
  EXPECT_EQ(fast_lane_status()["interval"], 0);
  for (std::size_t i = before; i < clock.sleeps.size(); ++i) {
    EXPECT_EQ(clock.sleeps[i], 2); // off: the loop ticks as it always did
  }
}

TEST_F(FastLane, ALowBudgetSlowsItToTheNormalInterval) {
  state.status.rate = Json{{"remaining", 999}};
  run_for(200, 999); // the poll itself slows to 180 s on such a budget
  expect_offsets(read_offsets(), {0.01, 180.01});
  EXPECT_EQ(fast_lane_status()["interval"], 180);
}

TEST_F(FastLane, ARateLimitPauseStopsIt) {
  state.status.rate_limited_until = static_cast<std::int64_t>(k_t0 + 30);
  EXPECT_FALSE(fast_lane_tick(state, clock, read, [](std::string_view) {}));
  clock.advance(29);
  EXPECT_FALSE(fast_lane_tick(state, clock, read, [](std::string_view) {}));
  EXPECT_TRUE(reads.empty());
  clock.advance(2);
  EXPECT_FALSE(fast_lane_tick(state, clock, read, [](std::string_view) {}));
  EXPECT_EQ(reads.size(), 1u);
}

// The budget a fast-lane answer reports reaches daemon.json as the poll's
// does: only the members the daemon reads.
TEST_F(FastLane, KeepsOnlyTheBudgetMembersOfTheAnswersRate) {
  answer = [] {
    FastLaneOutcome outcome;
    outcome.prs_read = 1;
    outcome.rate = Json{{"cost", 1},
                        {"remaining", 4321},
                        {"resetAt", "2030-01-01T00:00:00Z"},
                        {"extra", Json::array({Json::array({Json::array()})})}};
    return FastLaneResult(outcome);
  };
  EXPECT_FALSE(fast_lane_tick(state, clock, read, [](std::string_view) {}));
  EXPECT_EQ(member_json(state.status.rate),
            (Json{{"cost", 1}, {"remaining", 4321}, {"resetAt", "2030-01-01T00:00:00Z"}}));
}

// The lane keeps its schedule on the monotonic clock: a wall clock set back
// an hour does not stall it.
TEST_F(FastLane, AClockSetBackDoesNotStallIt) {
  EXPECT_FALSE(fast_lane_tick(state, clock, read, [](std::string_view) {}));
  ASSERT_EQ(reads.size(), 1u);
  clock.step(-3600);
  clock.advance(10);
  // As a running wait does when its clock goes back: it rewrites its file
  // (one refreshed an hour ahead would be dropped).
  await(::getpid(), "acme/web#1", "pr", clock.now());
  EXPECT_FALSE(fast_lane_tick(state, clock, read, [](std::string_view) {}));
  EXPECT_EQ(reads.size(), 2u);
}

// A failing read doubles the fast lane's wait up to the normal interval and
// leaves the poll's health alone; a good read brings the interval back.
TEST_F(FastLane, AFailingReadBacksOffAloneAndRecovers) {
  int failures = 5;
  answer = [&] {
    if (failures > 0) {
      --failures;
      return FastLaneResult(fail(PollError::github(ApiError{"GitHub answered 502", std::nullopt, false, true})));
    }
    FastLaneOutcome ok;
    ok.prs_read = 1;
    return FastLaneResult(ok);
  };
  const Json before = daemon_status_json(state.status);
  std::vector<double> at;
  for (int i = 0; i < 7; ++i) {
    // The lane keeps its schedule on the monotonic clock.
    clock.advance(std::max(state.fast_lane.next - clock.monotonic(), 0.0));
    EXPECT_FALSE(fast_lane_tick(state, clock, read, [this](std::string_view line) { log.emplace_back(line); }));
    at.push_back(clock.now() - k_t0);
  }
  EXPECT_EQ(at, (std::vector<double>{0, 20, 60, 120, 180, 240, 250}));
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], "fast lane read failed: GitHub answered 502; next in 20s");
  EXPECT_EQ(log[4], "fast lane read failed: GitHub answered 502; next in 60s");
  Json after = daemon_status_json(state.status);
  after.erase("fast_lane");
  EXPECT_EQ(after, before); // no last_error, degraded_since, last_poll or pause
  EXPECT_TRUE(fast_lane_status()["last_error"].is_null());
}

TEST_F(FastLane, ARateLimitedAnswerStartsTheDaemonsPause) {
  answer = [] {
    const ApiError limited{"API rate limit exceeded", "1700000100", true, false}; // resets at k_t0 + 100
    return FastLaneResult(fail(PollError::github(limited)));
  };
  run_for(50);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(member_json(state.status.rate_limited_until), static_cast<std::int64_t>(k_t0) + 110);
  EXPECT_EQ(polls.size(), 1u); // the next poll waits out the pause
  EXPECT_EQ(fast_lane_status()["last_error"], "API rate limit exceeded");
}

} // namespace
} // namespace vantle
