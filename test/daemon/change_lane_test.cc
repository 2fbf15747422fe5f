// The change checks on a fake clock: conditional reads that cost nothing
// while nothing changed, an item read at once when its answer changed, the
// share of GitHub's secondary limit, a host without ETags, and the fast
// lane's own budget.
#include "daemon/change_lane.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "daemon/loop.h"
#include "store/json_file.h"
#include "store/paths.h"
#include "store/waiters.h"
#include "support/fake_client.h"
#include "support/fakes.h"
#include "support/temp.h"

namespace vantle {
namespace {

constexpr double k_t0 = 1'700'000'000;
const std::string k_head = "a000001000000000000000000000000000000001";
const std::string k_sha = "c000001000000000000000000000000000000001";

// GitHub's REST answers as the fake client gives them: a body per path, an
// ETag that names the body, 304 when the ETag sent is the current one.
struct RestAnswers {
  std::map<std::string, Json> bodies;
  bool etags = true;

  ApiResult<ConditionalAnswer> answer(const std::string& path, const std::optional<std::string>& etag) const {
    const auto it = bodies.find(path);
    const Json body = it == bodies.end() ? Json{{"total_count", 0}} : it->second;
    const std::string current = "\"" + std::to_string(std::hash<std::string>{}(path + body.dump())) + "\"";
    ConditionalAnswer out;
    if (etags) {
      out.etag = current;
    }
    if (etags && etag == current) {
      out.not_modified = true;
      return out;
    }
    out.body = body;
    return out;
  }
};

class ChangeLane : public ::testing::Test {
protected:
  ChangeLane() {
    auto owned = std::make_unique<test::FakeClient>();
    client = owned.get();
    state.client = std::move(owned);
    state.config.interval = 60;
    state.config.wait_interval = 10;
    state.config.change_check_interval = 2;
    state.status.interval = 60;
    state.status.rate = Json{{"remaining", 4000}};
    rest.bodies["/repos/acme/web/pulls/1"] = Json{{"state", "open"}, {"head", {{"sha", k_head}}}};
    client->on_check_change = [this](const std::string& path, const std::optional<std::string>& etag) {
      return rest.answer(path, etag);
    };
  }

  void await(std::int64_t pid, const std::string& ref, const std::string& kind) {
    const auto now = static_cast<std::int64_t>(clock.now());
    ASSERT_TRUE(write_waiter(Waiter{pid, ref, kind, now + 3600, now, now}));
  }

  void tick() {
    EXPECT_FALSE(change_lane_tick(state, clock, read, [this](std::string_view line) { log.emplace_back(line); }));
  }

  // Runs the loop (poll, fast lane and change checks) for `seconds`.
  void run_for(double seconds) {
    const PollFunction poll = [](DaemonState&) -> PollResult {
      PollOutcome outcome;
      outcome.rate = Json{{"remaining", 4000}};
      return outcome;
    };
    const double end = clock.now() + seconds;
    run_loop(
        state, clock, poll, [this](std::string_view line) { log.emplace_back(line); },
        [&] { return clock.now() < end; }, read);
  }

  Json lane_status() const { return read_json_file(daemon_status_path()).value_or(Json())["fast_lane"]; }

  // The checks sent since `from` with an ETag, and without.
  std::pair<std::size_t, std::size_t> checks_since(std::size_t from) const {
    std::size_t with = 0;
    for (std::size_t i = from; i < client->change_checks.size(); ++i) {
      with += client->change_checks[i].second ? 1 : 0;
    }
    return {with, client->change_checks.size() - from - with};
  }

  test::TestHome home;
  test::FakeClock clock{k_t0};
  DaemonState state;
  test::FakeClient* client = nullptr;
  RestAnswers rest;
  std::vector<Awaited> reads;
  std::vector<std::string> log;
  FastLaneRead read = [this](DaemonState&, const Awaited& awaited) {
    reads.push_back(awaited);
    FastLaneOutcome outcome;
    outcome.prs_read = awaited.prs.size();
    outcome.commits_read = awaited.commits.size();
    return FastLaneResult(outcome);
  };
};

TEST_F(ChangeLane, UnchangedAnswersAreFreeAndAChangeIsReadAtOnce) {
  await(::getpid(), "acme/web#1", "pr");
  tick(); // the first answers are full: the item is read once
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].prs, std::set<std::string>{"acme/web#1"});
  EXPECT_DOUBLE_EQ(reads[0].min_age, 0);
  EXPECT_EQ(client->change_checks.size(), 3u); // the PR, its head's check runs and its status
  EXPECT_EQ(client->change_checks[1].first, "/repos/acme/web/commits/" + k_head + "/check-runs?per_page=100");
  EXPECT_EQ(client->change_checks[2].first, "/repos/acme/web/commits/" + k_head + "/status");

  for (int i = 0; i < 5; ++i) {
    clock.advance(2);
    tick();
  }
  EXPECT_EQ(reads.size(), 1u); // every answer was a 304
  EXPECT_EQ(checks_since(3), (std::pair<std::size_t, std::size_t>{15, 0}));
  EXPECT_EQ(lane_status()["checks_last_minute"], 18);
  EXPECT_EQ(lane_status()["free_last_minute"], 15);
  EXPECT_EQ(lane_status()["check_interval"], 2);

  rest.bodies["/repos/acme/web/commits/" + k_head + "/check-runs?per_page=100"] = Json{{"total_count", 1}};
  clock.advance(1.9);
  tick();
  EXPECT_EQ(reads.size(), 1u); // not due yet
  clock.advance(0.1);
  tick();
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[1].prs, std::set<std::string>{"acme/web#1"});
}

// A new head moves the checks to the new head's runs and status.
TEST_F(ChangeLane, ANewHeadIsCheckedFromItsFirstAnswer) {
  await(::getpid(), "acme/web#1", "pr");
  tick();
  const std::string next = "a000002000000000000000000000000000000002";
  rest.bodies["/repos/acme/web/pulls/1"] = Json{{"state", "open"}, {"head", {{"sha", next}}}};
  clock.advance(2);
  const std::size_t before = client->change_checks.size();
  tick();
  ASSERT_EQ(client->change_checks.size(), before + 3);
  EXPECT_EQ(client->change_checks[before + 1].first, "/repos/acme/web/commits/" + next + "/check-runs?per_page=100");
  EXPECT_FALSE(client->change_checks[before + 1].second); // never answered: no ETag yet
  EXPECT_EQ(reads.size(), 2u);
}

TEST_F(ChangeLane, ACommitsSuitesStatusesAndDeploymentsAreChecked) {
  await(::getpid(), "acme/api@" + k_sha, "commit");
  tick();
  ASSERT_EQ(client->change_checks.size(), 3u);
  EXPECT_EQ(client->change_checks[2].first, "/repos/acme/api/deployments?sha=" + k_sha);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].commits, std::set<std::string>{"acme/api@" + k_sha});
  clock.advance(2);
  tick();
  EXPECT_EQ(reads.size(), 1u);
  rest.bodies["/repos/acme/api/deployments?sha=" + k_sha] = Json::array({Json{{"environment", "production"}}});
  clock.advance(2);
  tick();
  EXPECT_EQ(reads.size(), 2u);
}

// More items lengthen the interval so that the checks stay within their
// share of the 900 points a minute (450).
TEST(ChangeCheckInterval, GrowsWithTheChecksOfARound) {
  struct Case {
    std::int64_t setting;
    std::uint64_t checks;
    std::int64_t interval;
  };
  for (const Case& c : std::vector<Case>{{2, 0, 2},
                                         {2, 3, 2},
                                         {2, 15, 2},
                                         {2, 16, 3},
                                         {2, 30, 4},
                                         {2, 300, 40},
                                         {2, 1500, 200},
                                         {30, 300, 40},
                                         {60, 300, 60}}) {
    const std::int64_t interval = change_check_interval(c.setting, c.checks);
    EXPECT_EQ(interval, c.interval) << c.setting << " s, " << c.checks << " checks";
    // Whatever the number, a minute of rounds stays within the share.
    EXPECT_LE(static_cast<double>(c.checks) * 60.0 / static_cast<double>(interval), 450.0);
  }
}

// Over a few minutes of the loop, no minute holds more checks than the
// share allows, and the interval shown is the one in force.
TEST_F(ChangeLane, AMinuteOfChecksStaysWithinTheShare) {
  await(::getpid(), "acme/web#1", "pr");
  await(::getppid(), "acme/web#2", "pr");
  await(1, "acme/api@" + k_sha, "commit"); // pid 1 answers signal 0 with EPERM: alive
  rest.bodies["/repos/acme/web/pulls/2"] = Json{{"state", "open"}, {"head", {{"sha", k_head}}}};
  std::vector<double> at;
  client->on_check_change = [&](const std::string& path, const std::optional<std::string>& etag) {
    at.push_back(clock.monotonic());
    return rest.answer(path, etag);
  };
  run_for(180);
  ASSERT_GT(at.size(), 200u); // 9 checks every 2 s
  for (std::size_t i = 0; i < at.size(); ++i) {
    const auto in_minute =
        std::count_if(at.begin() + static_cast<std::ptrdiff_t>(i), at.end(), [&](double t) { return t - at[i] < 60; });
    EXPECT_LE(in_minute, 450);
  }
  EXPECT_EQ(lane_status()["check_interval"], 2);
  EXPECT_EQ(reads.size(), 1u); // the first answers; nothing changed after
}

// A host that sends no ETag: the change checks vouch for nothing, and the
// fast lane reads the item every wait_interval as it always did.
TEST_F(ChangeLane, AHostWithoutETagsIsLeftToTheFastLane) {
  rest.etags = false;
  await(::getpid(), "acme/web#1", "pr");
  run_for(45);
  EXPECT_EQ(checks_since(0).first, 0u); // never an If-None-Match
  ASSERT_EQ(reads.size(), 5u);          // the blind reads at 0, 10, 20, 30, 40
  for (const Awaited& awaited : reads) {
    EXPECT_EQ(awaited.prs, std::set<std::string>{"acme/web#1"});
    EXPECT_DOUBLE_EQ(awaited.min_age, 9);
  }
}

// With ETags the fast lane's blind reads stop: the first answers read the
// item once, and nothing after while nothing changes.
TEST_F(ChangeLane, ACoveredItemGetsNoBlindReads) {
  await(::getpid(), "acme/web#1", "pr");
  run_for(45);
  EXPECT_EQ(reads.size(), 1u);
  EXPECT_EQ(state.fast_lane.requests.size(), 1u);
}

// A client that cannot ask conditionally (or checks turned off) leaves the
// fast lane as it was.
TEST_F(ChangeLane, ChecksOffOrUnsupportedLeaveTheFastLaneAsItWas) {
  for (const bool off : {true, false}) {
    SCOPED_TRACE(off ? "off" : "unsupported");
    reads.clear();
    client->change_checks.clear();
    state.change_lane = ChangeLaneState();
    state.fast_lane = FastLaneState();
    state.config.change_check_interval = off ? 0 : 2;
    if (!off) {
      client->on_check_change = [](const std::string&, const std::optional<std::string>&) {
        return ApiResult<ConditionalAnswer>(fail(ApiError{"not supported", std::nullopt, false, false}));
      };
    }
    await(::getpid(), "acme/web#1", "pr");
    run_for(25);
    EXPECT_EQ(reads.size(), 3u);
    EXPECT_EQ(client->change_checks.empty(), off);
    EXPECT_EQ(lane_status()["check_interval"], off ? 0 : 2);
  }
}

// ETags are the token's: another token asks again without one.
TEST_F(ChangeLane, ETagsArePerToken) {
  await(::getpid(), "acme/web#1", "pr");
  tick();
  state.token = "another-token";
  clock.advance(2);
  const std::size_t before = client->change_checks.size();
  tick();
  EXPECT_EQ(checks_since(before), (std::pair<std::size_t, std::size_t>{0, 3}));
  clock.advance(2);
  tick();
  EXPECT_EQ(checks_since(before + 3), (std::pair<std::size_t, std::size_t>{3, 0}));
}

// A rate-limited check pauses the checks alone; meanwhile the fast lane
// reads the item.
TEST_F(ChangeLane, ARateLimitedCheckPausesTheChecksAlone) {
  await(::getpid(), "acme/web#1", "pr");
  tick();
  client->on_check_change = [](const std::string&, const std::optional<std::string>&) {
    return ApiResult<ConditionalAnswer>(
        fail(ApiError{"change check HTTP 403: secondary rate limit", std::nullopt, true, false}));
  };
  clock.advance(2);
  tick();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "change checks rate limited: change check HTTP 403: secondary rate limit; again in 60s");
  EXPECT_FALSE(change_lane_covers(state, "acme/web#1"));
  EXPECT_FALSE(state.status.rate_limited_until); // the GraphQL reads go on
  const std::size_t before = client->change_checks.size();
  clock.advance(30);
  tick();
  EXPECT_EQ(client->change_checks.size(), before);
  clock.advance(31);
  tick();
  EXPECT_GT(client->change_checks.size(), before);
}

// The fast lane's reads keep to a fifth of the hour's 5,000 points: more
// batches lengthen its interval, and reads of changed items wait once the
// hour's share is spent.
TEST(FastLaneBudget, TheIntervalGrowsWithTheBatches) {
  struct Case {
    std::int64_t wait_interval;
    std::uint64_t prs;
    std::uint64_t commits;
    std::int64_t interval;
  };
  for (const Case& c : std::vector<Case>{{10, 1, 0, 10},
                                         {10, 20, 5, 10},
                                         {10, 500, 0, 90},
                                         {10, 0, 50, 36},
                                         {10, 500, 100, 162},
                                         {120, 500, 0, 120}}) {
    const std::uint64_t batches = fast_lane_batches(c.prs, c.commits);
    const std::int64_t interval = fast_lane_budget_interval(c.wait_interval, batches);
    EXPECT_EQ(interval, c.interval) << c.prs << " PRs, " << c.commits << " commits";
    EXPECT_LE(static_cast<double>(batches) * 3600.0 / static_cast<double>(interval), 1000.0);
  }
}

TEST(FastLaneBudget, AnHourHoldsAtMostAFifthOfThePoints) {
  FastLaneState lane;
  EXPECT_TRUE(fast_lane_budget_allows(lane, 0, 1000));
  EXPECT_FALSE(fast_lane_budget_allows(lane, 0, 1001));
  lane.requests.emplace_back(0, 990);
  EXPECT_TRUE(fast_lane_budget_allows(lane, 10, 10));
  EXPECT_FALSE(fast_lane_budget_allows(lane, 10, 11));
  EXPECT_TRUE(fast_lane_budget_allows(lane, 3600, 1000)); // an hour later
}

TEST_F(ChangeLane, ChangedItemsWaitWhileTheFastLanesHourIsSpent) {
  await(::getpid(), "acme/web#1", "pr");
  state.fast_lane.requests.emplace_back(clock.monotonic(), 1000);
  tick();
  EXPECT_TRUE(reads.empty());
  EXPECT_EQ(state.change_lane.pending_prs, std::set<std::string>{"acme/web#1"});
  clock.advance(3600);
  await(::getpid(), "acme/web#1", "pr"); // the wait refreshes its file
  tick();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_TRUE(state.change_lane.pending_prs.empty());
}

} // namespace
} // namespace vantle
