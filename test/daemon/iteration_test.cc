#include "daemon/iteration.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "daemon/loop.h"
#include "store/json_file.h"
#include "store/paths.h"
#include "support/fakes.h"
#include "support/temp.h"
#include "util/time.h"
#include "wait/health.h"

namespace vantle {
namespace {

using test::FakeClock;

ApiError api_error(std::string message, bool transient, bool rate_limited = false,
                   std::optional<std::string> reset = std::nullopt) {
  ApiError e;
  e.message = std::move(message);
  e.transient = transient;
  e.rate_limited = rate_limited;
  e.reset = std::move(reset);
  return e;
}

class Iteration : public ::testing::Test {
protected:
  Iteration() { state.config.interval = 60; }

  // One iteration whose poll gives `result`; the clock moves 3 s during it.
  std::int64_t iterate(PollResult result, std::int64_t previous = 60) {
    return iterate_fully(std::move(result), previous).next;
  }
  IterationOutcome iterate_fully(PollResult result, std::int64_t previous = 60) {
    return poll_iteration(
        state, previous, clock,
        [&](DaemonState&) {
          clock.advance(3);
          return result;
        },
        [&](std::string_view line) { log.emplace_back(line); });
  }
  std::int64_t fail_with(ApiError e, std::int64_t previous = 60) {
    return iterate(PollResult(fail(PollError::github(std::move(e)))), previous);
  }
  std::int64_t succeed(Json rate, std::uint64_t skipped = 0) {
    PollOutcome o;
    o.rate = std::move(rate);
    o.prs_read = 3;
    o.commits_read = 1;
    o.changed = 2;
    o.skipped = skipped;
    return iterate(o);
  }
  std::int64_t start() { return saturating_i64(clock.now()); }
  Json file() const { return *read_json_file(daemon_status_path()); }

  test::TestHome home;
  FakeClock clock{1'700'000'000.0};
  DaemonState state;
  std::vector<std::string> log;
};

TEST_F(Iteration, BackOffDoublesUpToItsCap) {
  for (const auto& [transient, expected] : std::vector<std::pair<bool, std::vector<std::int64_t>>>{
           {true, {120, 240, 300, 300}}, {false, {120, 240, 480, 600, 600}}}) {
    std::int64_t previous = 60;
    std::vector<std::int64_t> got;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      previous = fail_with(api_error("HTTP 502: bad gateway", transient), previous);
      got.push_back(previous);
    }
    EXPECT_EQ(got, expected) << "transient " << transient;
  }
}

TEST_F(Iteration, BudgetSavingInterval) {
  struct Case {
    std::int64_t configured;
    Json remaining;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {60, 299, 600},   {60, 999, 180},  {60, 1000, 60},    {900, 299, 900}, {900, 999, 900},
      {900, 1000, 900}, {60, 299.0, 60}, {60, nullptr, 60}, {60, -1, 600},
  };
  for (const Case& c : cases) {
    state.config.interval = c.configured;
    Json rate = {{"cost", 1}, {"remaining", c.remaining}, {"resetAt", "2030-01-01T00:00:00Z"}};
    EXPECT_EQ(succeed(rate), c.expected) << c.configured << " " << c.remaining.dump();
    EXPECT_EQ(file()["interval"], c.expected);
  }
  state.config.interval = 60;
  EXPECT_EQ(succeed(nullptr), 60);
}

TEST_F(Iteration, RateLimitPause) {
  const std::int64_t s = start();
  EXPECT_EQ(fail_with(api_error("HTTP 403: rate limit", false, true, std::to_string(s + 100))), 110);
  EXPECT_EQ(file()["rate_limited_until"], s + 110);
  EXPECT_EQ(file()["last_error_transient"], false);

  clock.set(static_cast<double>(s));
  EXPECT_EQ(fail_with(api_error("x", false, true, std::to_string(s - 5))), 30);
  clock.set(static_cast<double>(s));
  EXPECT_EQ(fail_with(api_error("x", false, true, "soon")), 300);
  clock.set(static_cast<double>(s));
  EXPECT_EQ(fail_with(api_error("x", false, true)), 300); // no reset anywhere

  // Without a reset of its own the error uses the last successful poll's resetAt.
  state.status.rate = Json{{"resetAt", "2023-11-14T22:23:20Z"}}; // 1'700'000'600
  clock.set(1'700'000'000.0);
  EXPECT_EQ(fail_with(api_error("x", false, true)), 610);
  state.status.rate = Json{{"resetAt", "2023-11-15T00:23:20.750+02:00"}};
  clock.set(1'700'000'000.0);
  EXPECT_EQ(fail_with(api_error("x", false, true)), 610);
  EXPECT_EQ(file()["rate_limited_until"], 1'700'000'610);

  // A reset in the year 5138 (or any beyond an hour) pauses an hour.
  clock.set(1'700'000'000.0);
  EXPECT_EQ(fail_with(api_error("x", false, true, "99999999999")), 3600);
  EXPECT_EQ(file()["rate_limited_until"], 1'700'003'600);
  state.status.rate = Json{{"resetAt", "5138-11-16T09:46:39Z"}};
  clock.set(1'700'000'000.0);
  EXPECT_EQ(fail_with(api_error("x", false, true)), 3600);
}

// Secondary rate limits in a row: a minute at least (retry-after plus ten
// seconds when GitHub names a wait), doubled for each one in a row up to 15
// minutes, a longer retry-after honoured; a primary limit or another failure
// between them neither counts nor resets; a successful poll starts again
// from a minute. daemon.json says which limit the pause waits for.
TEST_F(Iteration, SecondaryLimitsInARowBackOffExponentially) {
  const auto secondary = [&](std::optional<std::int64_t> retry_after) {
    const std::optional<std::string> reset =
        retry_after ? std::optional<std::string>(std::to_string(start() + *retry_after)) : std::nullopt;
    return api_error("HTTP 403: You have exceeded a secondary rate limit.", false, true, reset);
  };
  std::vector<std::int64_t> pauses;
  for (int i = 0; i < 7; ++i) {
    pauses.push_back(fail_with(secondary(60)));
    EXPECT_EQ(file()["rate_limit_kind"], "secondary");
    EXPECT_EQ(file()["rate_limited_until"], file()["last_error_at"].get<std::int64_t>() + pauses.back());
  }
  EXPECT_EQ(pauses, (std::vector<std::int64_t>{70, 120, 240, 480, 900, 900, 900}));
  EXPECT_EQ(log.back(), "secondary rate limit 7 in a row: paused 900s (doubled for each one in a row, 900s at most)");

  succeed(Json{{"remaining", 4000}});
  EXPECT_TRUE(file()["rate_limit_kind"].is_null());
  EXPECT_TRUE(file()["rate_limited_until"].is_null());
  EXPECT_EQ(fail_with(secondary(std::nullopt)), 300); // no reset anywhere: five minutes, as before
  EXPECT_EQ(fail_with(secondary(30)), 120);
  // Neither a primary limit nor a failure of another kind breaks the run.
  EXPECT_EQ(fail_with(api_error("HTTP 403: API rate limit exceeded", false, true, std::to_string(start() + 50))), 60);
  EXPECT_EQ(file()["rate_limit_kind"], "primary");
  fail_with(api_error("HTTP 502: bad gateway", true));
  EXPECT_TRUE(file()["rate_limit_kind"].is_null());
  EXPECT_EQ(fail_with(secondary(30)), 240);
  // GitHub's own longer wait wins over the back-off, up to the hour.
  EXPECT_EQ(fail_with(secondary(1200)), 1210);
  EXPECT_EQ(fail_with(secondary(99999)), 3600);

  succeed(Json{{"remaining", 4000}});
  EXPECT_EQ(fail_with(secondary(0)), 60);
  // The fast lane's pauses count in the same run.
  EXPECT_EQ(pause_for_rate_limit(state, secondary(0), 60, start(), [](std::string_view) {}), 120);
}

TEST(SecondaryLimit, ToldByGitHubsWords) {
  const std::pair<ApiError, bool> cases[] = {
      {ApiError{"HTTP 403: You have exceeded a secondary rate limit.", {}, true, false}, true},
      {ApiError{"HTTP 403: You have exceeded a Secondary Rate Limit", {}, true, false}, true},
      {ApiError{"HTTP 403: You have triggered an abuse detection mechanism.", {}, true, false}, true},
      {ApiError{"HTTP 429: too many requests", {}, true, false}, false},
      {ApiError{"HTTP 403: API rate limit exceeded for user ID 1.", {}, true, false}, false},
      {ApiError{"GraphQL: API rate limit exceeded", {}, true, false}, false},
      {ApiError{"HTTP 403: You have exceeded a secondary rate limit.", {}, false, false}, false}, // not rate limited
  };
  for (const auto& [error, secondary] : cases) {
    EXPECT_EQ(is_secondary_limit(error), secondary) << error.message;
  }
}

// Only cost, remaining and resetAt of an answer's rateLimit reach
// daemon.json, and only as numbers or short texts.
TEST_F(Iteration, KeepsOnlyTheRateLimitMembersItReads) {
  Json deep = Json::array();
  for (int i = 0; i < 400; ++i) {
    deep = Json::array({deep});
  }
  succeed(
      Json{{"cost", 1}, {"remaining", 4999}, {"resetAt", "2023-11-14T22:23:20Z"}, {"extra", deep}, {"nodeCount", 7}});
  EXPECT_EQ(file()["rate"], (Json{{"cost", 1}, {"remaining", 4999}, {"resetAt", "2023-11-14T22:23:20Z"}}));
  succeed(Json{{"cost", Json::array({1})}, {"remaining", std::string(65, '9')}, {"resetAt", std::string(64, '1')}});
  EXPECT_EQ(file()["rate"], (Json{{"resetAt", std::string(64, '1')}}));
}

TEST_F(Iteration, DegradedSinceRule) {
  const std::int64_t first = start();
  fail_with(api_error("HTTP 502: x", true));
  EXPECT_EQ(file()["degraded_since"], first);
  EXPECT_EQ(file()["last_error_transient"], true);
  clock.advance(120);
  succeed(Json{{"remaining", 4000}}, 2);
  EXPECT_EQ(file()["degraded_since"], first);
  EXPECT_EQ(file()["last_error"], "GitHub failed to return 2 PRs/commits; their previous state is kept");
  EXPECT_EQ(file()["skipped"], 2);
  EXPECT_EQ(file()["last_error_transient"], true);
  clock.advance(60);
  succeed(Json{{"remaining", 4000}});
  EXPECT_TRUE(file()["degraded_since"].is_null());
  EXPECT_TRUE(file()["last_error"].is_null());
  EXPECT_TRUE(file()["last_error_transient"].is_null());

  fail_with(api_error("HTTP 502: x", true));
  fail_with(api_error("HTTP 401: bad credentials", false));
  EXPECT_TRUE(file()["degraded_since"].is_null());
}

// What the commands conclude from daemon.json right after a failed poll
// that follows a success: a failure for good makes the daemon failing at
// once; a transient one or a rate limit leaves it healthy.
TEST_F(Iteration, AFailureForGoodIsFailingAtOnce) {
  const struct {
    const char* name;
    ApiError error;
    bool healthy;
  } cases[] = {
      {"validation error", api_error("GraphQL: Argument 'number' has an invalid value", false), false},
      {"token refused", api_error("GitHub refused the token (HTTP 401)", false), false},
      {"bad gateway", api_error("HTTP 502: bad gateway", true), true},
      {"rate limit", api_error("HTTP 403: API rate limit exceeded", false, true, "1700000600"), true},
  };
  for (const auto& c : cases) {
    state.status = DaemonStatus();
    state.status.pid = static_cast<std::int64_t>(::getpid());
    state.status.started = start();
    succeed(Json{{"remaining", 4000}});
    clock.advance(60);
    fail_with(c.error);
    const DaemonStatus written = parse_daemon_status(file());
    EXPECT_EQ(daemon_healthy(written, 300, clock.now()), c.healthy) << c.name;
    if (!c.healthy) {
      EXPECT_EQ(unhealthy_message(written, clock.now()),
                fmt::format("the vantle daemon (pid {}) is running but failing: {}", ::getpid(), c.error.message));
    }
    clock.advance(60);
    succeed(Json{{"remaining", 4000}});
    EXPECT_TRUE(daemon_healthy(parse_daemon_status(file()), 300, clock.now())) << c.name;
  }
}

TEST_F(Iteration, CrashesAreContained) {
  state.status.rate_limited_until = 123;
  state.status.degraded_since = 99;
  auto crash = [&](auto thrower, std::int64_t previous) {
    return poll_iteration(
               state, previous, clock,
               [&](DaemonState&) -> PollResult {
                 thrower();
                 return PollOutcome{};
               },
               [&](std::string_view line) { log.emplace_back(line); })
        .next;
  };
  EXPECT_EQ(crash([] { throw std::runtime_error("boom"); }, 60), 120);
  EXPECT_EQ(file()["last_error"], "panic: boom");
  EXPECT_EQ(file()["last_error_transient"], false);
  EXPECT_TRUE(file()["degraded_since"].is_null());
  EXPECT_EQ(file()["rate_limited_until"], 123);
  EXPECT_EQ(log.back(), "poll crashed: panic: boom; next in 120s");
  EXPECT_EQ(crash([] { throw 42; }, 400), 600);
  EXPECT_EQ(file()["last_error"], "panic: unknown panic");

  EXPECT_EQ(iterate(PollResult(fail(PollError::os(OsError{"cannot write x: Permission denied"})))), 120);
  EXPECT_EQ(file()["last_error"], "OSError: cannot write x: Permission denied");
  EXPECT_EQ(file()["last_error_at"], file()["last_poll"]);
}

TEST_F(Iteration, StatusFileWrittenAtStartAndEnd) {
  const std::int64_t s = start();
  Json during;
  poll_iteration(
      state, 60, clock,
      [&](DaemonState&) -> PollResult {
        during = *read_json_file(daemon_status_path());
        clock.advance(4.5);
        return PollOutcome{};
      },
      [](std::string_view) {});
  EXPECT_EQ(during["polling_since"], s);
  const Json after = file();
  EXPECT_TRUE(after["polling_since"].is_null());
  EXPECT_EQ(after["last_poll"], s);
  EXPECT_EQ(after["last_poll_ok"], s);
  EXPECT_EQ(after["last_poll_done"], s + 4);
  EXPECT_EQ(after["poll_seconds"], 4);
  EXPECT_EQ(after["tracked"], 0);
  EXPECT_TRUE(after["rate"].is_null());
  EXPECT_TRUE(after["rate_limited_until"].is_null());
}

TEST_F(Iteration, LogLines) {
  succeed(Json{{"remaining", 4990}});
  EXPECT_EQ(log.back(), "poll ok in 3s: 3 PRs read, 1 commits read, 2 changed, rate 4990 left, next in 60s");
  succeed(nullptr, 2);
  EXPECT_EQ(
      log.back(),
      "poll ok in 3s: 3 PRs read, 1 commits read, 2 changed, 2 skipped (GitHub error), rate None left, next in 60s");
  fail_with(api_error("HTTP 502: bad", true));
  EXPECT_EQ(log.back(), "poll failed (GitHub error, retrying): HTTP 502: bad; next in 120s");
  fail_with(api_error("GraphQL: no", false));
  EXPECT_EQ(log.back(), "poll failed (error): GraphQL: no; next in 120s");
  fail_with(api_error("HTTP 429: slow down", false, true, "junk"));
  EXPECT_EQ(log.back(), "poll failed (rate limited): HTTP 429: slow down; next in 300s");
}

TEST_F(Iteration, LastErrorIsCutTo300Characters) {
  std::string message;
  for (int i = 0; i < 400; ++i) {
    message += "é";
  }
  fail_with(api_error(message, true));
  const std::string stored = file()["last_error"];
  EXPECT_EQ(stored.size(), 600u); // 300 two-byte characters
  EXPECT_EQ(log.back().size(), std::string("poll failed (GitHub error, retrying): ; next in 120s").size() + 800);
}

// Only a poll that succeeded counts as one: a --once run exits 1 otherwise.
TEST_F(Iteration, TellsWhetherThePollSucceeded) {
  PollOutcome skipped;
  skipped.skipped = 2;
  const std::pair<PollResult, bool> cases[] = {
      {PollResult(PollOutcome{}), true},
      {PollResult(skipped), true},
      {PollResult(fail(PollError::github(api_error("HTTP 502: bad gateway", true)))), false},
      {PollResult(fail(PollError::github(api_error("GraphQL: rate limit", false, true)))), false},
      {PollResult(fail(PollError{std::nullopt, "OSError: disk full"})), false},
  };
  for (const auto& [result, ok] : cases) {
    EXPECT_EQ(iterate_fully(result).ok, ok) << (result ? "success" : result.error().internal);
  }
  const IterationOutcome crashed = poll_iteration(
      state, 60, clock, [](DaemonState&) -> PollResult { throw std::runtime_error("boom"); }, [](std::string_view) {});
  EXPECT_FALSE(crashed.ok);
  EXPECT_EQ(crashed.next, 120);
}

TEST(DaemonStart, KeepsThePreviousStatusAndSetsPidAndStart) {
  test::TestHome home;
  ASSERT_TRUE(
      write_json_atomic(daemon_status_path(),
                        Json{{"pid", 1}, {"last_poll_ok", 5}, {"degraded_since", 4}, {"rate", {{"remaining", 7}}}}));
  FakeClock clock(1'700'000'123.9);
  Config config;
  config.interval = 42;
  DaemonState state = start_daemon(HostClient{}, config, clock);
  EXPECT_EQ(state.config.interval, 42);
  EXPECT_EQ(daemon_status_json(state.status)["pid"], static_cast<std::int64_t>(::getpid()));
  EXPECT_EQ(daemon_status_json(state.status)["started"], 1'700'000'123);
  EXPECT_EQ(daemon_status_json(state.status)["last_poll_ok"], 5);
  EXPECT_EQ(daemon_status_json(state.status)["degraded_since"], 4);
  EXPECT_EQ(daemon_status_json(state.status)["rate"]["remaining"], 7);
  // The file is written at once, before any poll, every other key kept.
  EXPECT_EQ(*read_json_file(daemon_status_path()), daemon_status_json(state.status));

  test::write_file(daemon_status_path(), "[1, 2]");
  EXPECT_EQ(daemon_status_json(start_daemon(HostClient{}, config, clock).status).size(), 2u);
}

// Two hosts on one board: the first host's keys stay the top level of
// daemon.json, the other's go under "hosts", and each host reads back its
// own keys with the process's pid (a restart keeps both hosts' polls).
TEST(DaemonStart, EveryHostKeepsItsOwnKeysOfDaemonJson) {
  test::TestHome home;
  FakeClock clock(1'700'000'123.0);
  Config config;
  config.hosts = {"github.com", "ghe.example.com"};
  for (int run = 0; run < 2; ++run) {
    auto board = std::make_shared<StatusBoard>(config.hosts);
    DaemonState github = start_daemon(HostClient{"github.com", nullptr}, config, clock, board);
    DaemonState ghe = start_daemon(HostClient{"ghe.example.com", nullptr}, config, clock, board);
    if (run == 1) {
      EXPECT_EQ(daemon_status_json(github.status)["interval"], 60);
      EXPECT_EQ(daemon_status_json(ghe.status)["interval"], 600);
      EXPECT_EQ(daemon_status_json(ghe.status)["pid"], static_cast<std::int64_t>(::getpid()));
    }
    github.status.interval = 60;
    status_write(github);
    ghe.status.interval = 600;
    status_write(ghe);
  }
  const Json daemon = *read_json_file(daemon_status_path());
  EXPECT_EQ(daemon["interval"], 60);
  EXPECT_EQ(daemon["hosts"]["ghe.example.com"]["interval"], 600);
  EXPECT_FALSE(daemon["hosts"]["ghe.example.com"].contains("pid"));
  const auto host_json = [&](std::string_view host, bool first) {
    return daemon_status_json(host_status(parse_daemon_status(daemon), host, first));
  };
  const Json ghe = host_json("ghe.example.com", false);
  EXPECT_EQ(ghe["interval"], 600);
  EXPECT_EQ(ghe["pid"], daemon["pid"]);
  EXPECT_EQ(host_json("github.com", true), daemon);
  EXPECT_EQ(host_json("other.example.com", false), (Json{{"pid", daemon["pid"]}, {"started", daemon["started"]}}));
}

} // namespace
} // namespace vantle

namespace vantle {
namespace {

// The daemon's word on its server reaches daemon.json at once and the log
// once: a poll keeps it, the same words again log nothing, new words do,
// and a server found fine clears it silently.
TEST_F(Iteration, ServerWarningIsKeptAndLoggedOnce) {
  const std::string old = "GitHub Enterprise Server 3.8 is older than vantle supports (3.9)";
  note_server_warning(state, old, [&](std::string_view line) { log.emplace_back(line); });
  EXPECT_EQ(file()["server_warning"], old);
  EXPECT_EQ(log, std::vector<std::string>{"server: " + old});
  succeed(Json{{"remaining", 4000}});
  EXPECT_EQ(file()["server_warning"], old);
  log.clear();
  note_server_warning(state, old, [&](std::string_view line) { log.emplace_back(line); });
  EXPECT_TRUE(log.empty());
  const std::string older = "GitHub Enterprise Server 3.2 is older than vantle supports (3.9)";
  note_server_warning(state, older, [&](std::string_view line) { log.emplace_back(line); });
  EXPECT_EQ(log, std::vector<std::string>{"server: " + older});
  EXPECT_EQ(file()["server_warning"], older);
  log.clear();
  note_server_warning(state, std::nullopt, [&](std::string_view line) { log.emplace_back(line); });
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(file().contains("server_warning"));
  EXPECT_TRUE(file()["server_warning"].is_null());
}

} // namespace
} // namespace vantle
