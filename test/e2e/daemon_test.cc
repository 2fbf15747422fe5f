// `vantle daemon` against the fake GitHub, as the service manager runs it.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "store/json_file.h"
#include "support/world.h"

namespace vantle::test {
namespace {

Json pr_node(const std::string& state, const std::string& rollup, const std::string& title = "Fix it") {
  return {
      {"number", 1},
      {"title", title},
      {"url", "https://github.com/acme/web/pull/1"},
      {"state", state},
      {"isDraft", false},
      {"mergeable", "MERGEABLE"},
      {"mergeStateStatus", "CLEAN"},
      {"reviewDecision", nullptr},
      {"headRefOid", "0123456789abcdef0123456789abcdef01234567"},
      {"baseRefName", "main"},
      {"commits",
       {{"nodes",
         Json::array({{{"commit",
                        {{"oid", "0123456789abcdef0123456789abcdef01234567"},
                         {"committedDate", "2024-01-01T00:00:00Z"},
                         {"statusCheckRollup", {{"state", rollup}}},
                         {"checkSuites", {{"pageInfo", {{"hasNextPage", false}}}, {"nodes", Json::array()}}}}}}})}}},
      {"latestReviews", {{"nodes", Json::array()}}}};
}

Json scenario() {
  return {{"rate", {{"cost", 1}, {"remaining", 4321}, {"resetAt", "2030-01-01T00:00:00Z"}}},
          {"search", {"acme/web#1", "acme/web#2"}},
          {"prs", {{"acme/web#1", pr_node("OPEN", "SUCCESS")}, {"acme/web#2", pr_node("OPEN", "PENDING", "Other")}}}};
}

std::vector<Json> events(const World& world) {
  std::vector<Json> out;
  std::istringstream lines(read_file(world.state() / "events.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    out.push_back(Json::parse(line));
  }
  return out;
}

// A mistyped key of config.toml is named on the lines after the start line
// and by `status`; the daemon runs with the rest of the file.
TEST(Daemon, NamesMistypedConfigurationKeys) {
  World world(scenario());
  world.write_config("intervall = 30\ninterval = \"60\"\n");
  const RunResult once = world.vantle({"daemon", "--once"});
  ASSERT_EQ(once.status, 0) << once.out << once.err;
  const std::string unknown = "config: unknown key 'intervall' (did you mean 'interval'?)\n";
  const std::string typed = "config: 'interval' must be a whole number, not a string (the default 60 is used)\n";
  const std::size_t started = once.out.find(" vantle daemon started (pid ");
  ASSERT_NE(started, std::string::npos) << once.out;
  EXPECT_GT(once.out.find(unknown), started) << once.out;
  EXPECT_GT(once.out.find(typed), once.out.find(unknown)) << once.out;
  EXPECT_NE(once.out.find("next in 60s"), std::string::npos) << once.out;
  const RunResult status = world.vantle({"status"});
  EXPECT_NE(status.out.find("\n" + unknown + typed), std::string::npos) << status.out;
  const RunResult json = world.vantle({"status", "--json"});
  EXPECT_EQ(Json::parse(json.out)["config_warnings"],
            Json::array({unknown.substr(0, unknown.size() - 1), typed.substr(0, typed.size() - 1)}));
}

TEST(Daemon, OncePollsRecordsAndReports) {
  World world(scenario());
  RunResult first = world.vantle({"daemon", "--once"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_NE(first.out.find(" vantle daemon started (pid "), std::string::npos) << first.out;
  EXPECT_NE(first.out.find(", home " + world.state().string() + ")\n"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find(" poll ok in "), std::string::npos) << first.out;
  EXPECT_NE(first.out.find(": 2 PRs read, 0 commits read, 2 changed, rate 4321 left, next in 60s\n"), std::string::npos)
      << first.out;
  const std::vector<Json> first_events = events(world);
  ASSERT_EQ(first_events.size(), 2u);
  for (const Json& e : first_events) {
    EXPECT_TRUE(e["from"].is_null());
  }
  Json status = world.daemon_json();
  EXPECT_TRUE(status["polling_since"].is_null());
  EXPECT_EQ(status["tracked"], 2);
  EXPECT_EQ(status["rate"]["remaining"], 4321);
  EXPECT_EQ(status["last_poll_ok"], status["last_poll"]);
  EXPECT_TRUE(std::filesystem::exists(world.state() / "prs/acme__web__1.json"));

  // The poll was recent, but its process has ended: nobody polls any more.
  RunResult ended = world.vantle({"status"});
  EXPECT_EQ(ended.status, 4) << ended.out;
  EXPECT_NE(ended.out.find("daemon: NOT polling pid "), std::string::npos) << ended.out;
  EXPECT_NE(ended.out.find("github budget 4321 left (reset 2030-01-01T00:00:00Z)"), std::string::npos);

  // PR 1 is merged before the next run; it drops out of the search.
  world.github().update_scenario([](Json& s) {
    s["prs"]["acme/web#1"] = pr_node("MERGED", "SUCCESS");
    s["search"] = {"acme/web#2"};
  });
  RunResult second = world.vantle({"daemon", "--once"});
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  const std::vector<Json> all = events(world);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2]["ref"], "acme/web#1");
  EXPECT_EQ(all[2]["from"]["state"], "OPEN");
  EXPECT_EQ(all[2]["to"]["state"], "MERGED");
  const Json record = *read_json_file(world.state() / "prs/acme__web__1.json");
  EXPECT_TRUE(record.contains("closed_seen_at"));
  // The restarted daemon kept the previous keys.
  EXPECT_EQ(world.daemon_json()["started"].get<std::int64_t>() >= status["started"].get<std::int64_t>(), true);
}

TEST(Daemon, GitHubFailuresAreRecordedAndNeverStopIt) {
  World world(scenario());
  FailRule bad_gateway;
  bad_gateway.match = FailRule::Match::graphql;
  bad_gateway.status = 502;
  bad_gateway.body = "bad gateway";
  world.github().fail(bad_gateway);
  RunResult r = world.vantle({"daemon", "--once"});
  EXPECT_EQ(r.status, 1) << r.err; // after writing daemon.json and the log line
  EXPECT_NE(r.out.find("poll failed (GitHub error, retrying): HTTP 502: bad gateway; next in 120s"), std::string::npos)
      << r.out;
  Json status = world.daemon_json();
  EXPECT_EQ(status["last_error"], "HTTP 502: bad gateway");
  EXPECT_EQ(status["last_error_transient"], true);
  EXPECT_EQ(status["degraded_since"], status["last_poll"]);
  EXPECT_EQ(status["interval"], 120);

  world.github().clear_failures();
  FailRule limited;
  limited.status = 403;
  limited.body = "API rate limit exceeded for user";
  limited.headers = {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "4102444800"}}; // 2100-01-01
  world.github().fail(limited);
  r = world.vantle({"daemon", "--once"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("poll failed (rate limited): HTTP 403: API rate limit exceeded for user; next in "),
            std::string::npos)
      << r.out;
  status = world.daemon_json();
  // A reset far ahead pauses an hour at most; the next poll asks again.
  EXPECT_EQ(status["rate_limited_until"], status["last_poll"].get<std::int64_t>() + 3600);
  EXPECT_EQ(status["last_error_transient"], false);
  EXPECT_TRUE(status["degraded_since"].is_null());
}

TEST(Daemon, TokenFailures) {
  World world(scenario());
  world.env()["FAKE_GH_MODE"] = "newline";
  RunResult r = world.vantle({"daemon", "--once"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(world.daemon_json()["last_error"], "no GitHub token: run `gh auth login`");
  world.env()["PATH"] = "/nonexistent";
  r = world.vantle({"daemon", "--once"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(world.daemon_json()["last_error"],
            "cannot run gh: No such file or directory: install GitHub's command-line client and run `gh auth login`");
  EXPECT_TRUE(world.github().requests().empty());
}

TEST(Daemon, NudgeIsServedNoEarlierThanFifteenSecondsAfterThePollStarted) {
  World world(scenario());
  // A long interval, so that only the nudge can start the second poll.
  world.write_config("interval = 600\n");
  auto daemon = world.start_daemon();
  ASSERT_TRUE(World::eventually([&] { return world.daemon_json().contains("last_poll"); }));
  const auto first_start = world.daemon_json()["last_poll"].get<std::int64_t>();
  const std::size_t searches = world.github().requests().size();
  // `vantle watch` with nothing to watch only nudges.
  ASSERT_EQ(world.vantle({"watch"}).status, 0);
  ASSERT_TRUE(World::eventually(
      [&] {
        const Json s = world.daemon_json();
        return s.contains("last_poll") && s["last_poll"].get<std::int64_t>() != first_start;
      },
      120));
  const auto second_start = world.daemon_json()["last_poll"].get<std::int64_t>();
  EXPECT_GE(second_start - first_start, 15);
  EXPECT_LT(second_start - first_start, 120); // a hang bound: the interval is 600 s
  EXPECT_GT(world.github().requests().size(), searches);
  EXPECT_TRUE(daemon->running());
  EXPECT_FALSE(std::filesystem::exists(world.state() / "nudge"));
}

} // namespace
} // namespace vantle::test
