// The fast lane end to end: with a normal poll only every ten minutes, a
// wait still ends soon after GitHub changes, because the daemon reads the
// awaited PR every `wait_interval` seconds while somebody waits on it.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <signal.h>

#include <gtest/gtest.h>

#include "support/pr_nodes.h"
#include "support/world.h"
#include "util/json.h"

namespace vantle::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Json scenario(const std::string& rollup) {
  return {{"prs", {{"acme/web#12", test::pr_node({.rollup = rollup, .merge_state = "BLOCKED"})}}},
          {"search", Json::array({"acme/web#12"})}};
}

// A daemon that polls only every ten minutes, and a wait for green on the
// PR whose waiter file is there.
class FastLane : public ::testing::Test {
protected:
  void SetUp() override {
    world.write_config("interval = 600\n"); // only the fast lane can explain a quick answer
    daemon = world.start_daemon();
    ASSERT_TRUE(World::eventually([&] { return truthy(json_at(world.daemon_json(), {"last_poll_ok"})); }));
    waiting = world.start({"wait", "acme/web#12", "--until", "green", "--timeout", "300"});
    // The first wait of its process: waiters/<pid>-1.json.
    waiter = world.state() / "waiters" / (std::to_string(waiting->pid()) + "-1.json");
    ASSERT_TRUE(World::eventually([&] { return fs::exists(waiter); })) << waiting->err();
  }

  World world{scenario("PENDING")};
  std::unique_ptr<BackgroundProcess> daemon;
  std::unique_ptr<BackgroundProcess> waiting;
  fs::path waiter;
};

TEST_F(FastLane, AWaitEndsWithinAFewFastLaneReadsOfTheChange) {
  ASSERT_TRUE(World::eventually([&] { return json_at(world.daemon_json(), {"fast_lane", "items"}) == 1; }));

  const RunResult status = world.vantle({"status"});
  EXPECT_NE(status.out.find("fast lane: 1 awaited item every 10s, "), std::string::npos) << status.out;
  const RunResult json = world.vantle({"status", "--json"});
  EXPECT_EQ(json_at(Json::parse(json.out), {"fast_lane", "interval"}), 10) << json.out;

  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(waiting->running()) << waiting->out() << waiting->err();
  world.github().set_scenario(scenario("SUCCESS"));
  // Bounded only against a hang: the next normal poll is ten minutes away.
  EXPECT_EQ(waiting->wait(60), 0) << waiting->err();
  EXPECT_EQ(waiting->out(), "green: acme/web#12 OPEN checks=SUCCESS review=none merge=BLOCKED head=3f2a9c1b0d\n");
  EXPECT_FALSE(fs::exists(waiter)); // removed on the way out
}

TEST_F(FastLane, AWaitKilledByASignalRemovesItsWaiterFile) {
  ::kill(waiting->pid(), SIGTERM);
  EXPECT_TRUE(waiting->wait(30).has_value());
  EXPECT_FALSE(fs::exists(waiter));
}

} // namespace
} // namespace vantle::test
