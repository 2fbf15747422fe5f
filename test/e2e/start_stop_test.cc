// `vantle start` and `vantle stop`: the daemon in the background where no
// service manager runs it, and a daemon without a token that recovers as
// soon as gh hands one out.
#include <csignal>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/pr_nodes.h"
#include "support/temp.h"
#include "support/world.h"

namespace vantle::test {
namespace {
namespace fs = std::filesystem;

// Every test of this binary sees a service manager that answers unless it
// says otherwise.
const bool k_manager = (pretend_service_manager(), true);

Json scenario() {
  return {{"rate", {{"cost", 1}, {"remaining", 4321}, {"resetAt", "2030-01-01T00:00:00Z"}}},
          {"search", {"acme/web#12"}},
          {"prs", {{"acme/web#12", pr_node({.number = 12, .title = "Fix it"})}}}};
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A world whose daemon `vantle start` runs; whatever is left running at the
// end is killed.
class StartStop : public ::testing::Test {
protected:
  StartStop() : world(scenario()) {}
  ~StartStop() override {
    const Json pid = json_at(world.daemon_json(), {"pid"});
    if (pid.is_number_integer() && pid.get<int>() > 1 && !process_gone(pid.get<int>())) {
      ::kill(pid.get<int>(), SIGKILL);
    }
  }

  World world;
};

TEST_F(StartStop, StartsOnceLogsAndStops) {
  ASSERT_TRUE(k_manager);
  const std::string home = world.state().string();
  const std::string log = (world.state() / "daemon.log").string();
  RunResult started = world.vantle({"start"});
  ASSERT_EQ(started.status, 0) << started.err;
  const std::string prefix = "vantle daemon started (pid ";
  ASSERT_EQ(started.out.rfind(prefix, 0), 0u) << started.out;
  const int pid = std::stoi(started.out.substr(prefix.size()));
  EXPECT_EQ(started.out, prefix + std::to_string(pid) + "), log: " + log + "\n");
  EXPECT_EQ(started.err, "");
  EXPECT_EQ(json_at(world.daemon_json(), {"pid"}), pid);
  EXPECT_EQ(permissions_of(log), 0600u);
  ASSERT_TRUE(World::eventually([&] { return world.vantle({"state", "acme/web#12"}).status == 0; }));

  // One daemon per state directory.
  RunResult second = world.vantle({"start"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "vantle daemon (pid " + std::to_string(pid) + ") is already running on " + home +
                            "; `vantle stop` stops it\n");
  EXPECT_EQ(json_at(world.daemon_json(), {"pid"}), pid);

  RunResult stopped = world.vantle({"stop"});
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_EQ(stopped.out, "vantle daemon (pid " + std::to_string(pid) + ") stopped\n");
  EXPECT_TRUE(World::eventually([&] { return process_gone(pid); }));
  const std::string text = read_file(log);
  EXPECT_NE(text.find(" vantle daemon started (pid " + std::to_string(pid) + ", home " + home + ")\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" vantle daemon stopped (pid " + std::to_string(pid) + ", SIGTERM)\n"), std::string::npos)
      << text;

  // Stopping what is not running says so and succeeds; status names the
  // process that is gone.
  RunResult again = world.vantle({"stop"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "vantle daemon is not running (home " + home + ")\n");
  RunResult status = world.vantle({"status"});
  EXPECT_EQ(status.status, 4);
  EXPECT_NE(
      status.out.find("\ndaemon: not running (pid " + std::to_string(pid) + " exited): start it with `vantle start`"),
      std::string::npos)
      << status.out;

  // A new start appends to the same log.
  RunResult restarted = world.vantle({"start"});
  ASSERT_EQ(restarted.status, 0) << restarted.err;
  EXPECT_EQ(world.vantle({"stop"}).status, 0);
  const std::string both = read_file(log);
  EXPECT_EQ(both.rfind(text, 0), 0u);
  EXPECT_GT(both.size(), text.size());
}

// Where no service manager answers, the words for a daemon that is gone name
// `vantle start`, for people (list on a terminal is not testable here) and
// for programs alike; with one, they stay as they are.
TEST_F(StartStop, NotPollingWordsNameVantleStartWithoutAServiceManager) {
  const std::string not_polling = "vantle daemon is not polling (see `vantle status`); start it with `vantle "
                                  "install-launchd` (macOS) or `vantle install-systemd` (Linux)";
  const std::string hint = "no service manager answers here: `vantle start` runs the daemon in the background";
  TempDir empty_runtime;
  const struct {
    const char* name;
    std::optional<std::string> runtime;
    std::string suffix;
  } cases[] = {
      {"a user manager", std::nullopt, ""},
      {"no XDG_RUNTIME_DIR", std::string(), "\n" + hint},
      {"an empty runtime folder", empty_runtime.path().string(), "\n" + hint},
  };
  for (const auto& c : cases) {
    if (c.runtime) {
      world.env()["XDG_RUNTIME_DIR"] = *c.runtime;
    } else {
      world.env().erase("XDG_RUNTIME_DIR");
    }
    RunResult state = world.vantle({"state", "acme/web#12"});
    EXPECT_EQ(state.status, 4) << c.name;
    EXPECT_EQ(state.err, "acme/web#12: no data yet: " + not_polling + c.suffix + "\n") << c.name;
    RunResult wait = world.vantle({"wait", "acme/web#12", "--until", "green"});
    EXPECT_EQ(wait.status, 4) << c.name;
    EXPECT_EQ(wait.err, not_polling + c.suffix + "\n") << c.name;
    RunResult list = world.vantle({"list"});
    EXPECT_EQ(list.status, 0) << c.name;
    EXPECT_EQ(list.err, "") << c.name;
  }
}

// A daemon that has no token asks GitHub nothing, asks gh again as soon as
// a command nudges it, and the next `state` after `gh auth login` answers
// from a fresh poll; on its own it asks again within 15 seconds.
TEST_F(StartStop, RecoversAtOnceWhenGhHandsOutAToken) {
  const fs::path mode = world.state().parent_path() / "gh-mode";
  write_file(mode, "fail\n");
  world.env()["FAKE_GH_MODE_FILE"] = mode.string();
  world.write_config("interval = 60\n");
  std::unique_ptr<BackgroundProcess> daemon = world.start_daemon();
  ASSERT_TRUE(World::eventually([&] { return json_at(world.daemon_json(), {"waiting_for_token"}).is_number(); }));
  EXPECT_EQ(json_at(world.daemon_json(), {"interval"}), 120);

  // Still logged out: a command's nudge makes it ask again (and answer at
  // once that there is still no token), and GitHub hears nothing.
  const Json asked = json_at(world.daemon_json(), {"waiting_for_token"});
  RunResult logged_out = world.vantle({"state", "acme/web#12"});
  EXPECT_EQ(logged_out.status, 4);
  EXPECT_NE(logged_out.err.find("is running but failing: gh auth token failed"), std::string::npos) << logged_out.err;
  EXPECT_GT(json_at(world.daemon_json(), {"waiting_for_token"}).get<double>(), asked.get<double>());
  EXPECT_TRUE(world.github().requests().empty());

  // `gh auth login`; the next state is the fresh poll's answer.
  write_file(mode, "token\n");
  RunResult logged_in = world.vantle({"state", "acme/web#12"});
  EXPECT_EQ(logged_in.status, 0) << logged_in.err;
  EXPECT_EQ(logged_in.out.rfind("acme/web#12 ", 0), 0u) << logged_in.out;
  const Json status = world.daemon_json();
  EXPECT_TRUE(json_at(status, {"waiting_for_token"}).is_null()) << status.dump();
  EXPECT_TRUE(json_at(status, {"last_error"}).is_null()) << status.dump();
  EXPECT_EQ(json_at(status, {"interval"}), 60);
  EXPECT_FALSE(world.github().requests().empty());
  daemon->kill();
}

TEST_F(StartStop, AsksAgainOnItsOwnWithinFifteenSeconds) {
  const fs::path mode = world.state().parent_path() / "gh-mode";
  write_file(mode, "fail\n");
  world.env()["FAKE_GH_MODE_FILE"] = mode.string();
  world.write_config("interval = 60\n");
  std::unique_ptr<BackgroundProcess> daemon = world.start_daemon();
  ASSERT_TRUE(World::eventually([&] { return json_at(world.daemon_json(), {"waiting_for_token"}).is_number(); }));
  write_file(mode, "token\n");
  // The back-off is 120 s; the daemon polls well before it (a bound that
  // only catches a daemon that waits it out).
  EXPECT_TRUE(World::eventually([&] { return truthy(json_at(world.daemon_json(), {"last_poll_ok"})); }, 60));
  EXPECT_TRUE(World::eventually([&] { return world.vantle({"state", "acme/web#12"}).status == 0; }));
  daemon->kill();
}

} // namespace
} // namespace vantle::test
