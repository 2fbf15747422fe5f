#include "wait/health.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/paths.h"
#include "support/daemon_status.h"
#include "support/temp.h"

namespace vantle {
namespace {

constexpr double k_now = 1'700'000'000.0;

using test::dead_pid;

// The status a daemon.json text of these members holds.
DaemonStatus status_of(const Json& json) { return parse_daemon_status(json); }

Json with_live_pid(Json status) {
  status["pid"] = ::getpid();
  return status;
}

TEST(Health, PidAlive) {
  const std::int64_t me = ::getpid();
  const struct {
    Json pid;
    bool alive;
  } cases[] = {
      {Json(), false},
      {Json(me), true},
      {Json(static_cast<double>(me) + 0.75), true}, // a float counts by its integer part
      {Json(1), true},                              // init: alive, even where we may not signal it
      {Json(0), false},
      {Json(0.5), false},
      {Json(-1), false},
      {Json(-0.5), false},
      {Json(2147483648LL), false},
      {Json(4294967296LL + me), false}, // must not wrap around into our own pid
      {Json(std::uint64_t{18446744073709551615ULL}), false},
      {Json(1e30), false},
      {Json(std::to_string(me)), false},
      {Json(true), false},
      {Json(dead_pid()), false},
  };
  for (const auto& c : cases) {
    Json status = Json::object();
    if (!c.pid.is_null()) {
      status["pid"] = c.pid;
    }
    EXPECT_EQ(pid_alive(status_of(status)), c.alive) << c.pid.dump();
  }
}

// A process we may not signal (EPERM) is alive all the same. Seen from an
// unprivileged user, init is such a process.
TEST(Health, PidOfAnotherUserIsAlive) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::getuid() == 0 && ::setuid(65534) != 0) {
      ::_exit(2);
    }
    ::_exit(pid_alive(status_of({{"pid", 1}})) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) {
    GTEST_SKIP() << "cannot drop privileges here";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Health, PollingRatePauseAndWindow) {
  const struct {
    Json status;
    std::optional<double> polling;
    std::optional<double> paused;
  } cases[] = {
      {with_live_pid({{"polling_since", k_now - 899}}), k_now - 899, std::nullopt},
      {with_live_pid({{"polling_since", k_now - 899.5}}), k_now - 899.5, std::nullopt},
      {with_live_pid({{"polling_since", k_now - 900}}), std::nullopt, std::nullopt},
      {with_live_pid({{"polling_since", 0}}), std::nullopt, std::nullopt},
      {with_live_pid({{"polling_since", std::to_string(k_now)}}), std::nullopt, std::nullopt},
      {{{"polling_since", k_now}, {"pid", dead_pid()}}, std::nullopt, std::nullopt},
      {{{"polling_since", k_now}}, std::nullopt, std::nullopt},
      {with_live_pid({{"rate_limited_until", k_now + 600}}), std::nullopt, k_now + 600},
      {with_live_pid({{"rate_limited_until", k_now - 119}}), std::nullopt, k_now - 119},
      {with_live_pid({{"rate_limited_until", k_now - 120}}), std::nullopt, std::nullopt},
      {with_live_pid({{"rate_limited_until", nullptr}}), std::nullopt, std::nullopt},
      {{{"rate_limited_until", k_now + 600}, {"pid", 0}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_polling(status_of(c.status), k_now), c.polling) << c.status.dump();
    EXPECT_EQ(is_rate_paused(status_of(c.status), k_now), c.paused) << c.status.dump();
  }

  const std::pair<Json, double> windows[] = {
      {Json::object(), 300},      {{{"interval", 60}}, 300},      {{{"interval", 100}}, 300},
      {{{"interval", 101}}, 303}, {{{"interval", 200.5}}, 601.5}, {{{"interval", "900"}}, 300},
  };
  for (const auto& [status, window] : windows) {
    EXPECT_EQ(health_window(status_of(status)), window) << status.dump();
  }
}

TEST(Health, Degraded) {
  const Json base = with_live_pid(
      {{"degraded_since", k_now - 5000}, {"last_error_transient", true}, {"last_poll", k_now - 299}, {"interval", 60}});
  EXPECT_EQ(is_degraded(status_of(base), k_now), k_now - 5000);

  const std::pair<Json, bool> changes[] = {
      {{{"last_poll", k_now - 300}}, false},                   // window 300 s
      {{{"last_poll", k_now - 599}, {"interval", 200}}, true}, // window 600 s
      {{{"last_poll", k_now - 600}, {"interval", 200}}, false},
      {{{"last_poll", nullptr}}, false}, // unset counts as 0
      {{{"last_error_transient", false}}, false},
      {{{"last_error_transient", nullptr}}, false},
      {{{"last_error_transient", 0}}, false},
      {{{"last_error_transient", ""}}, false},
      {{{"last_error_transient", "yes"}}, true},
      {{{"last_error_transient", 1}}, true},
      {{{"degraded_since", 0}}, false},
      {{{"degraded_since", true}}, false},
      {{{"degraded_since", "since"}}, false},
      {{{"pid", dead_pid()}}, false},
  };
  for (const auto& [change, degraded] : changes) {
    Json status = base;
    status.update(change);
    EXPECT_EQ(is_degraded(status_of(status), k_now).has_value(), degraded) << status.dump();
  }
}

TEST(Health, DaemonHealthy) {
  const struct {
    Json status;
    bool healthy;
  } cases[] = {
      {Json::object(), false},
      {with_live_pid({{"last_poll_ok", k_now - 10}}), true},
      {with_live_pid({{"last_poll_ok", k_now - 300}}), false},
      {with_live_pid({{"last_poll_ok", k_now - 299.5}}), true},
      {with_live_pid({{"last_poll_ok", k_now - 5000}, {"last_poll_done", k_now - 10}}), true},
      {with_live_pid({{"last_poll_ok", k_now - 10}, {"last_poll_done", k_now - 400}}), false}, // done wins when set
      {with_live_pid({{"last_poll_ok", k_now - 10}, {"last_poll_done", 0}}), true},            // ... and 0 is unset
      {with_live_pid({{"last_poll_ok", 0}, {"last_poll_done", k_now}}), false},
      {with_live_pid({{"last_poll_ok", "recent"}, {"last_poll_done", k_now}}), false},
      // A daemon killed a moment ago left a recent success behind: the file
      // alone does not vouch for a poller any more.
      {{{"last_poll_ok", k_now - 10}}, false},
      {{{"last_poll_ok", k_now - 10}, {"last_poll_done", k_now - 5}, {"pid", dead_pid()}}, false},
      {{{"last_poll_ok", k_now - 10}, {"last_poll_done", k_now - 5}, {"pid", 0}}, false},
      {with_live_pid({{"last_poll_ok", k_now - 5000}, {"polling_since", k_now - 30}}), true},
      {with_live_pid({{"rate_limited_until", k_now + 60}}), true},
      {with_live_pid({{"degraded_since", k_now - 900}, {"last_error_transient", true}, {"last_poll", k_now}}), true},
      {{{"polling_since", k_now - 30}, {"pid", dead_pid()}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(daemon_healthy(status_of(c.status), 300, k_now), c.healthy) << c.status.dump();
  }
  EXPECT_TRUE(daemon_healthy(status_of(with_live_pid({{"last_poll_ok", k_now - 500}})), 600, k_now));
}

// The last poll failed for good (GitHub rejected the whole document, the
// token was refused): the daemon is failing at once, though its last
// success is a minute old, and says why; a transient failure keeps the
// grace of its recent success, and so does a failure that a later success,
// a rate-limit pause or a restart of the daemon put behind it.
TEST(Health, APollThatFailedForGoodIsFailingAtOnce) {
  const std::string rejected = "GraphQL: Argument 'number' on Field 'pullRequest' has an invalid value (2147483648)";
  const Json base = with_live_pid({{"started", k_now - 3600},
                                   {"last_poll_ok", k_now - 60},
                                   {"last_poll_done", k_now - 58},
                                   {"last_poll", k_now - 10},
                                   {"last_error", rejected},
                                   {"last_error_at", k_now - 10},
                                   {"last_error_transient", false},
                                   {"interval", 120}});
  const struct {
    const char* name;
    Json change;
    bool healthy;
  } cases[] = {
      {"rejected for good", Json::object(), false},
      {"the next poll in progress", {{"polling_since", k_now - 2}}, false},
      {"transient", {{"last_error_transient", true}, {"degraded_since", k_now - 10}}, true},
      {"transient flag as text", {{"last_error_transient", "yes"}}, true},
      {"flag left out", {{"last_error_transient", nullptr}}, false},
      {"a success after it", {{"last_poll_ok", k_now - 5}, {"last_poll", k_now - 5}}, true},
      {"a success in the same second", {{"last_poll_ok", k_now - 10}}, true},
      {"an older failure", {{"last_error_at", k_now - 600}}, true},
      {"no time of the error", {{"last_error_at", nullptr}}, true},
      {"the error of a previous process", {{"started", k_now - 5}}, true},
      {"no error text", {{"last_error", ""}}, true},
      {"rate-limit pause", {{"rate_limited_until", k_now + 60}}, true},
      {"rate-limit pause long over", {{"rate_limited_until", k_now - 600}}, false},
      {"never succeeded", {{"last_poll_ok", nullptr}, {"last_poll_done", nullptr}}, false},
  };
  for (const auto& c : cases) {
    Json json = base;
    json.update(c.change);
    const DaemonStatus status = status_of(json);
    EXPECT_EQ(daemon_healthy(status, 300, k_now), c.healthy) << c.name;
    EXPECT_FALSE(restart_pending(status, 300, k_now)) << c.name;
    if (!c.healthy && truthy(json["last_error"])) {
      EXPECT_EQ(unhealthy_message(status, k_now),
                fmt::format("the vantle daemon (pid {}) is running but failing: {}", ::getpid(), rejected))
          << c.name;
    }
  }
  // A dead process that failed is not about to be restarted healthy.
  Json dead = base;
  dead["pid"] = dead_pid();
  EXPECT_FALSE(restart_pending(status_of(dead), 300, k_now));
}

// A poll time more than a minute ahead of now was written by a clock gone
// wrong: it vouches for nothing, and the message says the clock looks wrong.
// A pause meant to end later keeps its meaning.
TEST(Health, PollTimesFromTheFutureAreNotHealthy) {
  const struct {
    Json status;
    std::optional<std::string> key;
    bool healthy;
  } cases[] = {
      {with_live_pid({{"last_poll_ok", k_now + 60}}), std::nullopt, true},
      {with_live_pid({{"last_poll_ok", k_now + 86'400}}), "last_poll_ok", false},
      {with_live_pid({{"last_poll_ok", k_now - 10}, {"last_poll", k_now + 61}}), "last_poll", false},
      {with_live_pid({{"last_poll_ok", k_now - 10}, {"last_poll_done", k_now + 3600}}), "last_poll_done", false},
      {with_live_pid({{"polling_since", k_now + 31'536'000}}), "polling_since", false},
      {with_live_pid({{"rate_limited_until", k_now + 3000}, {"last_poll", k_now - 5}}), std::nullopt, true},
  };
  for (const auto& c : cases) {
    const std::optional<FutureTime> future = future_poll_time(status_of(c.status), k_now);
    ASSERT_EQ(future.has_value(), c.key.has_value()) << c.status.dump();
    EXPECT_EQ(daemon_healthy(status_of(c.status), 300, k_now), c.healthy) << c.status.dump();
    if (future) {
      EXPECT_EQ(future->key, *c.key);
      EXPECT_FALSE(is_polling(status_of(c.status), k_now));
      EXPECT_EQ(unhealthy_message(status_of(c.status), k_now),
                fmt::format("the vantle daemon (pid {}) is running but {}", ::getpid(), clock_message(*future)));
    }
  }
  EXPECT_EQ(clock_message(FutureTime{"last_poll", 86'400.5}),
            "last_poll in daemon.json is 86400s ahead of this clock: the system clock looks wrong (or was set back)");
}

// The file vouches for a healthy daemon whose process is gone: what a
// restart by the service manager looks like for a moment.
TEST(Health, RestartPending) {
  const std::int64_t dead = dead_pid();
  const struct {
    Json status;
    bool pending;
  } cases[] = {
      {{{"last_poll_ok", k_now - 10}, {"pid", dead}}, true},
      {{{"polling_since", k_now - 10}, {"pid", dead}}, true},
      {{{"rate_limited_until", k_now + 60}}, true},
      {{{"degraded_since", k_now - 900}, {"last_error_transient", true}, {"last_poll", k_now}, {"pid", 0}}, true},
      {with_live_pid({{"last_poll_ok", k_now - 10}}), false},  // healthy
      {{{"last_poll_ok", k_now - 300}, {"pid", dead}}, false}, // too old for either
      {Json::object(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(restart_pending(status_of(c.status), 300, k_now), c.pending) << c.status.dump();
    EXPECT_FALSE(restart_pending(status_of(c.status), 300, k_now) && daemon_healthy(status_of(c.status), 300, k_now));
  }
}

// What a command says about a daemon that is not healthy: start it when its
// process is gone; its own error when it runs but fails.
TEST(Health, UnhealthyMessages) {
  const std::string me = std::to_string(::getpid());
  const std::string not_polling = "vantle daemon is not polling (see `vantle status`); start it with `vantle "
                                  "install-launchd` (macOS) or `vantle install-systemd` (Linux)";
  const std::string refused = "GitHub refused the token (HTTP 401): run `gh auth login` (or `gh auth refresh`)";
  const struct {
    Json status;
    std::string unhealthy;
    std::string stopped;
  } cases[] = {
      {Json::object(), not_polling, "vantle daemon stopped polling while waiting"},
      {{{"pid", dead_pid()}, {"last_error", refused}}, not_polling, "vantle daemon stopped polling while waiting"},
      {with_live_pid({{"last_error", refused}}),
       "the vantle daemon (pid " + me + ") is running but failing: " + refused,
       "vantle daemon stopped polling while waiting: the vantle daemon (pid " + me +
           ") is running but failing: " + refused},
      {with_live_pid({{"last_error", nullptr}}),
       "the vantle daemon (pid " + me + ") is running but failing: no recent successful poll (see `vantle status`)",
       "vantle daemon stopped polling while waiting: the vantle daemon (pid " + me +
           ") is running but failing: no recent successful poll (see `vantle status`)"},
      {with_live_pid({{"last_error", ""}}),
       "the vantle daemon (pid " + me + ") is running but failing: no recent successful poll (see `vantle status`)",
       "vantle daemon stopped polling while waiting: the vantle daemon (pid " + me +
           ") is running but failing: no recent successful poll (see `vantle status`)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unhealthy_message(status_of(c.status), k_now), c.unhealthy) << c.status.dump();
    EXPECT_EQ(stopped_polling_message(status_of(c.status), k_now), c.stopped) << c.status.dump();
  }
}

TEST(Health, ReadsTheStatusFileAfresh) {
  test::TestHome home;
  const std::filesystem::path file = daemon_status_path();
  EXPECT_TRUE(load_daemon_status().empty());
  EXPECT_FALSE(daemon_healthy(300, k_now));

  test::write_file(file, "{\"last_poll_ok\": 1700000000, \"pid\": " + std::to_string(::getpid()) + "}");
  EXPECT_TRUE(daemon_healthy(300, k_now + 1));
  EXPECT_FALSE(daemon_healthy(300, k_now + 300));
  test::write_file(file, "{\"last_poll_ok\": 1700000000, \"pid\": 0}");
  EXPECT_FALSE(daemon_healthy(300, k_now + 1));

  for (const char* content :
       {"[1, 2]", "{\"last_poll_ok\": ", "\"text\"", "{\"last_poll_ok\": 1700000000, \"last_poll_ok\": 1700000000}"}) {
    test::write_file(file, content);
    EXPECT_TRUE(load_daemon_status().empty()) << content;
    EXPECT_FALSE(daemon_healthy(300, k_now)) << content;
  }
}

// With several hosts, an item's daemon is the one that polls its host: an
// enterprise host failing for good is unhealthy for its items while
// github.com's are answered, and the other way round.
TEST(Health, EachHostIsJudgedByItsOwnPolls) {
  test::TestHome home;
  const std::string refused = "GitHub refused the token (HTTP 401): run `gh auth login --hostname ghe.example.com`";
  Json daemon = with_live_pid({{"last_poll_ok", k_now}, {"started", k_now - 900}});
  daemon["hosts"]["ghe.example.com"] = {{"last_poll_ok", k_now - 900}, {"last_error", refused}};
  test::write_file(daemon_status_path(), daemon.dump());

  EXPECT_TRUE(daemon_healthy(load_daemon_status(""), 300, k_now + 1));
  const DaemonStatus ghe = load_daemon_status("ghe.example.com");
  EXPECT_EQ(member_json(ghe.pid), ::getpid());
  EXPECT_FALSE(daemon_healthy(ghe, 300, k_now + 1));
  EXPECT_EQ(unhealthy_message(ghe, k_now + 1),
            "the vantle daemon (pid " + std::to_string(::getpid()) + ") is running but failing: " + refused);
  // A host the daemon keeps no keys for is the top level's: one host, or the
  // first of several.
  EXPECT_EQ(daemon_status_json(load_daemon_status("other.example.com")), daemon);
}

} // namespace
} // namespace vantle
