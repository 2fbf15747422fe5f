// `vantle wait`, `state` and `list` run as an agent runs them, against the
// real daemon polling a fake GitHub on loopback.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <signal.h>

#include <gtest/gtest.h>

#include "support/binary.h"
#include "support/fake_github.h"
#include "support/temp.h"
#include "util/json.h"

namespace vantle::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string k_caller = "agent-e2e";

// The pullRequest node of acme/web#12 as GitHub answers it.
Json pr_node(const std::string& state, const std::string& rollup) {
  const Json commit = {{"committedDate", "2024-05-01T10:00:00Z"}, {"statusCheckRollup", {{"state", rollup}}}};
  return {{"state", state},
          {"isDraft", false},
          {"title", "Add the thing"},
          {"url", "https://github.com/acme/web/pull/12"},
          {"headRefOid", "3f2a9c1b0d5e6f7081920a1b2c3d4e5f60718293"},
          {"baseRefName", "main"},
          {"mergeable", "MERGEABLE"},
          {"mergeStateStatus", "BLOCKED"},
          {"reviewDecision", nullptr},
          {"commits", {{"nodes", Json::array({Json{{"commit", commit}}})}}},
          {"latestReviews", {{"nodes", Json::array()}}}};
}

// The PR, found by the discovery search when `discovered`.
Json scenario(const std::string& state, const std::string& rollup, bool discovered = true) {
  Json s = {{"prs", {{"acme/web#12", pr_node(state, rollup)}}}};
  s["search"] = discovered ? Json::array({"acme/web#12"}) : Json::array();
  return s;
}

// Polls `done` every 100 ms for up to `seconds`.
template <class F> bool eventually(F done, double seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

std::optional<Json> read_json(const fs::path& path) {
  if (!fs::exists(path)) {
    return std::nullopt;
  }
  try {
    return Json::parse(read_file(path));
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

class WaitEndToEnd : public ::testing::Test {
protected:
  WaitEndToEnd() { write_file(dir / "config.toml", "interval = 4\n"); }

  ~WaitEndToEnd() override { stop_daemon(); }

  RunOptions options() const {
    RunOptions o;
    o.env["VANTLE_HOME"] = state.string();
    o.env["VANTLE_CONFIG"] = (dir / "config.toml").string();
    o.env["HOME"] = dir.path().string();
    o.env["VANTLE_API_URL"] = github.base_url();
    const char* path = std::getenv("PATH");
    o.env["PATH"] = std::string(VANTLE_FAKE_GH_DIR) + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    o.env["VANTLE_CALLER"] = k_caller;
    o.env["ZEPHRA_PANE_ID"] = std::nullopt;
    o.env["TMUX_PANE"] = std::nullopt;
    o.timeout_seconds = 90;
    return o;
  }

  RunResult vantle(const std::vector<std::string>& args) const { return run_vantle(args, options()); }

  std::future<RunResult> start(const std::vector<std::string>& args) const {
    return std::async(std::launch::async, [this, args] { return vantle(args); });
  }

  // Starts `vantle daemon` and waits for its first successful poll.
  bool start_daemon() {
    m_daemon = start({"daemon"});
    return eventually([&] {
      std::optional<Json> status = read_json(state / "daemon.json");
      return status && truthy(json_at(*status, {"last_poll_ok"}));
    });
  }

  // Ends the daemon this test started, by the pid it wrote.
  void stop_daemon() {
    if (!m_daemon.valid()) {
      return;
    }
    if (std::optional<Json> status = read_json(state / "daemon.json")) {
      const Json& pid = json_at(*status, {"pid"});
      if (pid.is_number_integer() && pid.get<std::int64_t>() > 1) {
        ::kill(static_cast<pid_t>(pid.get<std::int64_t>()), SIGTERM);
      }
    }
    m_daemon.get();
  }

  bool watched_by_caller() const {
    std::optional<Json> list = read_json(state / "watch.json");
    return list && json_at(*list, {"acme/web#12", "by"}) == k_caller;
  }

  std::optional<std::string> recorded(const char* member) const {
    std::optional<Json> record = read_json(state / "prs" / "acme__web__12.json");
    const Json& value = record ? json_at(*record, {"summary", member}) : Json();
    return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
  }

  // Starts a wait, lets it read the record as it is, changes the PR at
  // GitHub and returns what the wait printed.
  RunResult wait_across_change(const std::string& until, const Json& after) {
    std::future<RunResult> waiting = start({"wait", "acme/web#12", "--until", until, "--timeout", "60"});
    EXPECT_TRUE(eventually([&] { return watched_by_caller(); }));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "the wait ended before the change";
    github.set_scenario(after);
    return waiting.get();
  }

  TempDir dir;
  fs::path state = dir.path() / "state";
  FakeGitHub github{scenario("OPEN", "PENDING")};

private:
  std::future<RunResult> m_daemon;
};

TEST_F(WaitEndToEnd, GreenOnceTheChecksPass) {
  ASSERT_TRUE(start_daemon()) << "the daemon never finished a poll";
  ASSERT_TRUE(eventually([&] { return recorded("checks") == "PENDING"; }));
  RunResult r = wait_across_change("green", scenario("OPEN", "SUCCESS"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "green: acme/web#12 OPEN checks=SUCCESS review=none merge=BLOCKED head=3f2a9c1b0d\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(WaitEndToEnd, MergedOnceThePrIsMerged) {
  ASSERT_TRUE(start_daemon()) << "the daemon never finished a poll";
  ASSERT_TRUE(eventually([&] { return recorded("state") == "OPEN"; }));
  RunResult r = wait_across_change("merged", scenario("MERGED", "PENDING"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "merged: acme/web#12 MERGED checks=PENDING review=none merge=BLOCKED head=3f2a9c1b0d\n");
}

TEST_F(WaitEndToEnd, AClosedPrCannotTurnGreen) {
  github.set_scenario(scenario("CLOSED", "PENDING", false));
  ASSERT_TRUE(start_daemon()) << "the daemon never finished a poll";
  RunResult r = vantle({"wait", "acme/web#12", "--until", "green", "--timeout", "60"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "cannot reach green: acme/web#12 CLOSED checks=PENDING review=none merge=BLOCKED head=3f2a9c1b0d\n");
}

TEST_F(WaitEndToEnd, StateAndListShowWhatTheDaemonRecorded) {
  ASSERT_TRUE(start_daemon()) << "the daemon never finished a poll";
  ASSERT_TRUE(eventually([&] { return recorded("checks") == "PENDING"; }));
  const std::string line = "acme/web#12 OPEN checks=PENDING review=none merge=BLOCKED head=3f2a9c1b0d";
  RunResult shown = vantle({"state", "https://github.com/acme/web/pull/12", "--fresh"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out.rfind(line + "  (", 0), 0u) << shown.out;
  RunResult listed = vantle({"list"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, line + "  Add the thing\n");
}

TEST_F(WaitEndToEnd, WithoutADaemonNothingIsWatched) {
  RunResult r = vantle({"wait", "acme/web#12", "--until", "green"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vantle daemon is not polling (see `vantle status`); start it with `vantle install-launchd` "
                   "(macOS) or `vantle install-systemd` (Linux)\n");
  EXPECT_FALSE(fs::exists(state / "watch.json"));
  EXPECT_FALSE(fs::exists(state / "nudge"));

  RunResult unknown = vantle({"wait", "acme/web#12", "--until", "green,"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "unknown condition '' (use: done, green, checks, merged, closed, review, change)\n");
}

} // namespace
} // namespace vantle::test
