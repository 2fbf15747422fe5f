// One daemon, two GitHub hosts: github.com and an Enterprise Server, each
// read with its own token and budget, served by one fake GitHub in the two
// path layouts.
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/pr_nodes.h"
#include "support/world.h"

namespace vantle::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* k_ghe = "ghe.example.com";

Json two_hosts() {
  Json enterprise = {{"rate", {{"cost", 1}, {"remaining", 3210}, {"resetAt", "2030-01-01T00:00:00Z"}}},
                     {"prs", {{"acme/web#12", pr_node({.rollup = "PENDING", .title = "Enterprise change"})}}}};
  return {{"rate", {{"cost", 1}, {"remaining", 4999}, {"resetAt", "2030-01-01T00:00:00Z"}}},
          {"prs", {{"acme/web#12", pr_node({.rollup = "PENDING"})}}},
          {"enterprise", std::move(enterprise)}};
}

// The Authorization header of every recorded request, by the layout it used.
std::set<std::string> tokens_of(FakeGitHub& github, bool enterprise) {
  std::set<std::string> tokens;
  for (const RecordedRequest& r : github.requests()) {
    if (r.path.starts_with("/api/") == enterprise) {
      tokens.insert(r.header("Authorization").value_or("(none)"));
    }
  }
  return tokens;
}

TEST(Enterprise, OneDaemonAnswersWaitersOnBothHostsWhileOneIsRateLimited) {
  World world(two_hosts());
  const fs::path gh_log = world.state().parent_path() / "gh-args";
  world.env()["FAKE_GH_ARGS_LOG"] = gh_log.string();

  // A github.com state directory from before the second host was set up.
  ASSERT_EQ(world.vantle({"watch", "acme/web#12"}).status, 0);
  const RunResult once = world.vantle({"daemon", "--once"});
  ASSERT_EQ(once.status, 0) << once.out << once.err;
  const fs::path github_record = world.state() / "prs/acme__web__12.json";
  ASSERT_TRUE(fs::exists(github_record));
  const RunResult before = world.vantle({"state", "acme/web#12", "--json"});
  ASSERT_EQ(before.status, 0) << before.err;

  world.write_config("interval = 2\nhost = [\"github.com\", \"ghe.example.com\"]\n");
  // Read unchanged: the same file gives the same answer.
  const RunResult after = world.vantle({"state", "acme/web#12", "--json"});
  EXPECT_EQ(after.status, before.status) << after.err;
  EXPECT_EQ(Json::parse(after.out, nullptr, false).value("title", ""), "Add the thing") << after.out;
  EXPECT_EQ(Json::parse(after.out, nullptr, false).value("ref", ""), "acme/web#12") << after.out;

  auto daemon = world.start_daemon();
  ASSERT_TRUE(World::eventually(
      [&] {
        const Json s = world.daemon_json();
        return json_at(s, {"pid"}) == daemon->pid() && truthy(json_at(s, {"hosts", k_ghe, "last_poll_ok"}));
      },
      60))
      << daemon->out() << daemon->err();
  auto on_github = world.start({"wait", "acme/web#12", "--until", "merged", "--timeout", "300"});
  auto on_ghe = world.start({"wait", "ghe.example.com/acme/web#12", "--until", "merged", "--timeout", "300"});
  const fs::path ghe_record = world.state() / "prs/ghe.example.com@acme__web__12.json";
  ASSERT_TRUE(World::eventually([&] { return fs::exists(ghe_record); }, 60))
      << daemon->out() << daemon->err() << world.daemon_json().dump() << on_ghe->err()
      << read_file(world.state() / "watch.json");
  const RunResult ghe_state = world.vantle({"state", "ghe.example.com/acme/web#12"});
  EXPECT_EQ(ghe_state.status, 0) << ghe_state.err;
  EXPECT_NE(ghe_state.out.find("ghe.example.com/acme/web#12"), std::string::npos) << ghe_state.out;
  const RunResult ghe_json = world.vantle({"state", "ghe.example.com/acme/web#12", "--json"});
  EXPECT_EQ(Json::parse(ghe_json.out, nullptr, false).value("title", ""), "Enterprise change") << ghe_json.out;

  // Each host's requests in its own layout, with its own token.
  EXPECT_EQ(tokens_of(world.github(), false), (std::set<std::string>{"bearer test-token"}));
  EXPECT_EQ(tokens_of(world.github(), true), (std::set<std::string>{"bearer test-token-for-ghe.example.com"}));
  const std::string gh_calls = read_file(gh_log);
  EXPECT_NE(gh_calls.find("auth token --hostname github.com\n"), std::string::npos) << gh_calls;
  EXPECT_NE(gh_calls.find("auth token --hostname ghe.example.com\n"), std::string::npos) << gh_calls;

  // github.com runs out of its budget; the enterprise host keeps being read
  // and its waiter gets its answer.
  FailRule limited;
  limited.layout = "github";
  limited.status = 403;
  limited.body = "API rate limit exceeded for user";
  limited.headers = {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "4102444800"}}; // 2100-01-01
  world.github().fail(limited);
  ASSERT_TRUE(World::eventually([&] { return truthy(json_at(world.daemon_json(), {"rate_limited_until"})); }, 60))
      << world.daemon_json().dump();
  world.github().update_scenario([](Json& s) {
    s["enterprise"]["prs"]["acme/web#12"] = pr_node({.state = "MERGED", .title = "Enterprise change"});
  });
  ASSERT_EQ(on_ghe->wait(60), 0) << on_ghe->err();
  EXPECT_EQ(on_ghe->out(),
            "merged: ghe.example.com/acme/web#12 MERGED checks=SUCCESS review=none merge=CLEAN head=3f2a9c1b0d\n");
  EXPECT_TRUE(on_github->running()) << on_github->err();

  const Json status = world.daemon_json();
  const Json& ghe = json_at(status, {"hosts", k_ghe});
  EXPECT_TRUE(json_at(ghe, {"last_error"}).is_null()) << status.dump();
  EXPECT_TRUE(json_at(ghe, {"rate_limited_until"}).is_null()) << status.dump();
  EXPECT_EQ(json_at(ghe, {"rate", "remaining"}), 3210) << status.dump();
  const RunResult shown = world.vantle({"status"});
  EXPECT_NE(shown.out.find("daemon: PAUSED by the GitHub rate limit until "), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("\nhost ghe.example.com: healthy  last poll "), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("github budget 3210 left"), std::string::npos) << shown.out;
  EXPECT_NE(daemon->out().find("ghe.example.com: poll ok in "), std::string::npos) << daemon->out();
  const RunResult as_json = world.vantle({"status", "--json"});
  const Json hosts = Json::parse(as_json.out, nullptr, false).value("hosts", Json());
  EXPECT_EQ(json_at(hosts, {k_ghe, "state"}), "healthy") << as_json.out;
  EXPECT_EQ(json_at(hosts, {k_ghe, "rate", "remaining"}), 3210) << as_json.out;

  // Two repositories of one name on two hosts never share a record.
  EXPECT_NE(read_file(ghe_record), read_file(github_record));
  EXPECT_TRUE(daemon->running());

  // `daemon --once` polls every host and fails when one of them fails.
  daemon->kill();
  const RunResult once_more = world.vantle({"daemon", "--once"});
  EXPECT_EQ(once_more.status, 1) << once_more.out << once_more.err;
  EXPECT_NE(once_more.out.find("poll failed (rate limited): "), std::string::npos) << once_more.out;
  EXPECT_NE(once_more.out.find("ghe.example.com: poll ok in "), std::string::npos) << once_more.out;
}

// An Enterprise Server older than the documents support says so once, in the
// log and in `status`, and keeps being polled as far as it answers.
TEST(Enterprise, AnOldServerIsNamedInTheLogAndStatus) {
  Json scenario = two_hosts();
  scenario["enterprise"]["meta"] = {{"installed_version", "3.8.2"}};
  World world(scenario);
  world.write_config("host = \"ghe.example.com\"\n");
  const RunResult once = world.vantle({"daemon", "--once"});
  const std::string words = "GitHub Enterprise Server 3.8 is older than vantle supports (3.9)";
  EXPECT_NE(once.out.find("server: " + words), std::string::npos) << once.out << once.err;
  const RunResult status = world.vantle({"status"});
  EXPECT_NE(status.out.find("server: " + words), std::string::npos) << status.out << status.err;
  const RunResult json = world.vantle({"status", "--json"});
  EXPECT_EQ(Json::parse(json.out, nullptr, false).value("server_warning", ""), words) << json.out;

  // A current server has nothing to say.
  scenario["enterprise"]["meta"] = {{"installed_version", "3.15.0"}};
  World current(scenario);
  current.write_config("host = \"ghe.example.com\"\n");
  const RunResult fine = current.vantle({"daemon", "--once"});
  EXPECT_EQ(fine.out.find("server: "), std::string::npos) << fine.out;
}

} // namespace
} // namespace vantle::test
