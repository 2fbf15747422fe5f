// `vantle wait`, `state` and `list` run as an agent runs them, against the
// real daemon polling a fake GitHub on loopback.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/pr_nodes.h"
#include "support/world.h"
#include "util/json.h"

namespace vantle::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string k_caller = "agent-e2e";

// The pullRequest node of acme/web#12 as GitHub answers it.
Json pr_node(const std::string& state, const std::string& rollup) {
  return test::pr_node({.state = state, .rollup = rollup, .merge_state = "BLOCKED"});
}

// The PR, found by the discovery search when `discovered`.
Json scenario(const std::string& state, const std::string& rollup, bool discovered = true) {
  Json s = {{"prs", {{"acme/web#12", pr_node(state, rollup)}}}};
  s["search"] = discovered ? Json::array({"acme/web#12"}) : Json::array();
  return s;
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
  WaitEndToEnd() {
    world.write_config("interval = 4\n");
    world.env()["VANTLE_CALLER"] = k_caller;
  }

  // Starts `vantle daemon` and waits for its first successful poll.
  bool start_daemon() {
    m_daemon = world.start_daemon();
    return World::eventually([&] { return truthy(json_at(world.daemon_json(), {"last_poll_ok"})); });
  }

  bool watched_by_caller() const {
    std::optional<Json> list = read_json(world.state() / "watch.json");
    return list && json_at(*list, {"acme/web#12", "by"}) == k_caller;
  }

  std::optional<std::string> recorded(const char* member) const {
    std::optional<Json> record = read_json(world.state() / "prs" / "acme__web__12.json");
    const Json& value = record ? json_at(*record, {"summary", member}) : Json();
    return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
  }

  struct Ended {
    std::optional<int> status;
    std::string out;
    std::string err;
  };

  // Starts a wait, lets it read the record as it is, changes the PR at
  // GitHub and returns how the wait ended.
  Ended wait_across_change(const std::string& until, const Json& after) {
    std::unique_ptr<BackgroundProcess> waiting =
        world.start({"wait", "acme/web#12", "--until", until, "--timeout", "60"});
    EXPECT_TRUE(World::eventually([&] { return watched_by_caller(); }));
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(waiting->running()) << "the wait ended before the change: " << waiting->out() << waiting->err();
    world.github().set_scenario(after);
    const std::optional<int> status = waiting->wait(60);
    return Ended{status, waiting->out(), waiting->err()};
  }

  World world{scenario("OPEN", "PENDING")};

private:
  std::unique_ptr<BackgroundProcess> m_daemon;
};

TEST_F(WaitEndToEnd, GreenOnceTheChecksPass) {
  ASSERT_TRUE(start_daemon()) << "the daemon never finished a poll";
  ASSERT_TRUE(World::eventually([&] { return recorded("checks") == "PENDING"; }));
  const Ended r = wait_across_change("green", scenario("OPEN", "SUCCESS"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "green: acme/web#12 OPEN checks=SUCCESS review=none merge=BLOCKED head=3f2a9c1b0d\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(WaitEndToEnd, MergedOnceThePrIsMerged) {
  ASSERT_TRUE(start_daemon()) << "the daemon never finished a poll";
  ASSERT_TRUE(World::eventually([&] { return recorded("state") == "OPEN"; }));
  const Ended r = wait_across_change("merged", scenario("MERGED", "PENDING"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "merged: acme/web#12 MERGED checks=PENDING review=none merge=BLOCKED head=3f2a9c1b0d\n");
}

TEST_F(WaitEndToEnd, AClosedPrCannotTurnGreen) {
  world.github().set_scenario(scenario("CLOSED", "PENDING", false));
  ASSERT_TRUE(start_daemon()) << "the daemon never finished a poll";
  const RunResult r = world.vantle({"wait", "acme/web#12", "--until", "green", "--timeout", "60"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "cannot reach green: acme/web#12 CLOSED checks=PENDING review=none merge=BLOCKED head=3f2a9c1b0d\n");
}

TEST_F(WaitEndToEnd, StateAndListShowWhatTheDaemonRecorded) {
  ASSERT_TRUE(start_daemon()) << "the daemon never finished a poll";
  ASSERT_TRUE(World::eventually([&] { return recorded("checks") == "PENDING"; }));
  const std::string line = "acme/web#12 OPEN checks=PENDING review=none merge=BLOCKED head=3f2a9c1b0d";
  const RunResult shown = world.vantle({"state", "https://github.com/acme/web/pull/12", "--fresh"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out.rfind(line + "  (", 0), 0u) << shown.out;
  const RunResult listed = world.vantle({"list"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, line + "  Add the thing\n");
}

TEST_F(WaitEndToEnd, WithoutADaemonNothingIsWatched) {
  const RunResult r = world.vantle({"wait", "acme/web#12", "--until", "green"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vantle daemon is not polling (see `vantle status`); start it with `vantle install-launchd` "
                   "(macOS) or `vantle install-systemd` (Linux)\n");
  EXPECT_FALSE(fs::exists(world.state() / "watch.json"));
  EXPECT_FALSE(fs::exists(world.state() / "nudge"));

  const RunResult unknown = world.vantle({"wait", "acme/web#12", "--until", "green,"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "unknown condition '' (use: done, green, required, checks, merged, closed, review, change)\n");
}

} // namespace
} // namespace vantle::test
