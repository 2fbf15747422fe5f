// What an agent gets from the built vantle when the daemon is dead, failing,
// or asked about something GitHub does not have: one table per situation,
// each row a command, its exact answer and status, and a bound that only a
// hang (or a silent minute-long wait) breaks.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/pr_nodes.h"
#include "support/world.h"
#include "util/json.h"

namespace vantle::test {
namespace {

using Clock = std::chrono::steady_clock;

// Far below the 90 s `state` used to wait and the hour `wait` used to take.
constexpr double k_hang = 30;

const std::string k_refused = "GitHub refused the token (HTTP 401): run `gh auth login` (or `gh auth refresh`)";
const std::string k_no_gh =
    "cannot run gh: No such file or directory: install GitHub's command-line client and run `gh auth login`";
const std::string k_not_polling = "vantle daemon is not polling (see `vantle status`); start it with `vantle "
                                  "install-launchd` (macOS) or `vantle install-systemd` (Linux)";
const std::string k_loop_hook_input =
    R"({"tool_name":"Bash","tool_input":{"command":"while true; do gh pr view 12; sleep 30; done"}})";

Json pr_node(int number, const std::string& state, const std::string& rollup) {
  return test::pr_node({.number = number,
                        .state = state,
                        .rollup = rollup,
                        .title = "PR " + std::to_string(number),
                        .review_decision = "APPROVED"});
}

Json check(const std::string& name) {
  return {{"__typename", "CheckRun"}, {"name", name}, {"conclusion", "FAILURE"}, {"detailsUrl", "https://ci/" + name}};
}

// #12 open with failed checks, #13 closed while its checks ran, #14 merged;
// #77 does not exist.
Json scenario() {
  return {{"repos", {"acme/web"}},
          {"search", {"acme/web#12"}},
          {"prs",
           {{"acme/web#12", pr_node(12, "OPEN", "FAILURE")},
            {"acme/web#13", pr_node(13, "CLOSED", "PENDING")},
            {"acme/web#14", pr_node(14, "MERGED", "SUCCESS")}}},
          {"contexts", {{"acme/web#12", Json::array({check("lint"), check("unit")})}}}};
}

std::string line_of(int number, const std::string& state, const std::string& checks, const std::string& failing = "") {
  return "acme/web#" + std::to_string(number) + " " + state + " checks=" + checks +
         " review=APPROVED(stale: no approval of this head) merge=CLEAN head=3f2a9c1b0d" + failing;
}

struct Row {
  std::vector<std::string> args;
  int status;
  std::string out; // exact, unless it ends with "..." (then a prefix)
  std::string err;
  std::string input = {};
};

bool matches(const std::string& actual, const std::string& expected) {
  if (expected.size() >= 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
    return actual.rfind(expected.substr(0, expected.size() - 3), 0) == 0;
  }
  return actual == expected;
}

// Runs every row against the world and checks its answer and its time.
void expect_rows(const World& world, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    RunOptions options = world.options();
    options.input = row.input;
    const auto start = Clock::now();
    const RunResult r = run_vantle(row.args, options);
    const std::chrono::duration<double> took = Clock::now() - start;
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    EXPECT_TRUE(matches(r.out, row.out)) << "out: " << r.out;
    EXPECT_TRUE(matches(r.err, row.err)) << "err: " << r.err;
    EXPECT_LT(took.count(), k_hang);
  }
}

class AgentAnswers : public ::testing::Test {
protected:
  AgentAnswers() { world.write_config("interval = 4\n"); }

  // Starts the daemon and waits until daemon.json shows `ready`.
  void start_daemon(const std::function<bool(const Json&)>& ready) {
    daemon = world.start_daemon();
    ASSERT_TRUE(World::eventually([&] { return ready(world.daemon_json()); }, 60))
        << world.daemon_json().dump() << daemon->out() << daemon->err();
  }
  void start_polling_daemon() {
    start_daemon([](const Json& s) { return truthy(json_at(s, {"last_poll_ok"})); });
  }
  std::string pid() const { return std::to_string(daemon->pid()); }

  World world{scenario()};
  std::unique_ptr<BackgroundProcess> daemon;
};

// A killed daemon is not healthy, however recent its last poll: status says
// so, the hook lets loops pass, waits do not start, state answers at once.
// A restarted daemon counts again before its first poll has ended.
TEST_F(AgentAnswers, DaemonDead) {
  start_polling_daemon();
  const std::string line12 = line_of(12, "OPEN", "FAILURE", " failing: lint, unit");
  ASSERT_TRUE(World::eventually([&] { return world.vantle({"list"}).out.rfind(line12, 0) == 0; }));
  expect_rows(world, {{{"hook", "claude"}, 0, "{\"hookSpecificOutput\":...", "", k_loop_hook_input},
                      {{"status"}, 0, "vantle 0.2.1  home ...", ""}});
  daemon->kill();
  const std::string old_pid = pid();
  expect_rows(world, {
                         {{"status"},
                          4,
                          "vantle 0.2.1  home " + world.state().string() + "\ndaemon: NOT polling pid " + old_pid +
                              "  last poll ...",
                          ""},
                         {{"hook", "claude"}, 0, "", "", k_loop_hook_input},
                         {{"wait", "acme/web#12", "--until", "green"}, 4, "", k_not_polling + "\n"},
                         {{"wait", "acme/web@3f2a9c1", "--until", "green"}, 4, "", k_not_polling + "\n"},
                         {{"state", "acme/web#12"}, 0, line12 + "  (...", ""},
                         {{"state", "acme/web#12", "--fresh"}, 0, line12 + "  (...", ""},
                         {{"state", "acme/web#15"}, 4, "", "acme/web#15: no data yet: " + k_not_polling + "\n"},
                     });

  // Restarted, it writes its pid at once: healthy again while it polls.
  world.github().fail(FailRule{.kind = FailRule::Kind::slow, .delay = 20});
  start_daemon([&](const Json& s) { return json_at(s, {"pid"}) != Json(std::stoll(old_pid)); });
  EXPECT_EQ(json_at(world.daemon_json(), {"started"}).is_number(), true);
  expect_rows(world, {{{"status"}, 0, "...", ""}});
}

// A running daemon that fails is named with its error, never with a hint to
// install it.
TEST_F(AgentAnswers, DaemonFailing) {
  const struct {
    const char* world;
    std::function<void(World&)> break_it;
    std::string error;
  } worlds[] = {
      {"token refused", [](World& w) { w.github().fail(FailRule{.status = 401, .body = "Bad credentials"}); },
       k_refused},
      {"no gh", [](World& w) { w.env()["PATH"] = "/nonexistent"; }, k_no_gh},
  };
  for (const auto& w : worlds) {
    SCOPED_TRACE(w.world);
    World failing(scenario());
    failing.write_config("interval = 4\n");
    w.break_it(failing);
    std::unique_ptr<BackgroundProcess> running = failing.start_daemon();
    ASSERT_TRUE(World::eventually([&] { return json_at(failing.daemon_json(), {"last_error"}) == Json(w.error); }))
        << failing.daemon_json().dump();
    failing.env()["PATH"] = world.env()["PATH"]; // the commands themselves need no gh
    const std::string named =
        "the vantle daemon (pid " + std::to_string(running->pid()) + ") is running but failing: " + w.error;
    expect_rows(failing, {
                             {{"wait", "acme/web#12", "--until", "green"}, 4, "", named + "\n"},
                             {{"wait", "acme/web@3f2a9c1", "--until", "checks"}, 4, "", named + "\n"},
                             {{"state", "acme/web#12"}, 4, "", "acme/web#12: no data yet: " + named + "\n"},
                             {{"state", "acme/web@3f2a9c1"}, 4, "", "acme/web@3f2a9c1: no data yet: " + named + "\n"},
                             {{"hook", "claude"}, 0, "", "", k_loop_hook_input},
                         });
    const RunResult status = failing.vantle({"status"});
    EXPECT_EQ(status.status, 4);
    EXPECT_NE(status.out.find("daemon: NOT polling pid " + std::to_string(running->pid())), std::string::npos);
    EXPECT_NE(status.out.find("\nlast error: " + w.error + "\n"), std::string::npos) << status.out;
  }
}

// No silent waits: without a daemon `state` answers at once; a PR GitHub does
// not have is said to be missing, at once once the daemon has read it.
TEST_F(AgentAnswers, NoSilentWaits) {
  const std::string missing = "acme/web#77: GitHub has no such pull request (typo, or no access)\n";
  const std::string no_data = ": no data yet: " + k_not_polling + "\n";
  expect_rows(world, {
                         {{"state", "acme/web#77"}, 4, "", "acme/web#77" + no_data},
                         {{"state", "acme/web#77", "--fresh"}, 4, "", "acme/web#77" + no_data},
                         {{"state", "acme/web@3f2a9c1"}, 4, "", "acme/web@3f2a9c1" + no_data},
                     });
  start_polling_daemon();
  expect_rows(world,
              {
                  {{"state", "acme/web#77"}, 2, "", missing}, // the daemon reads it first
                  {{"state", "acme/web#77"}, 2, "", missing},
                  {{"state", "acme/web#77", "--json"}, 2, "", missing},
                  {{"wait", "acme/web#77", "--until", "green"}, 2, "", missing},
                  {{"wait", "acme/web#77", "--until", "closed,merged", "--timeout", "3600"}, 2, "", missing},
                  {{"list", "--all"}, 0, line_of(12, "OPEN", "FAILURE", " failing: lint, unit") + "  PR 12\n", ""},
              });
  const Json record = Json::parse(read_file(world.state() / "prs" / "acme__web__77.json"));
  EXPECT_EQ(record["missing"], true);
  EXPECT_EQ(record["ref"], "acme/web#77");
}

// Green on failed checks is unreachable at once, naming them; conditions are
// examined in the order given, the first that decides wins.
TEST_F(AgentAnswers, GreenAndTheOrderOfConditions) {
  start_polling_daemon();
  const std::string failed = line_of(12, "OPEN", "FAILURE", " failing: lint, unit");
  const std::string closed = line_of(13, "CLOSED", "PENDING");
  const std::string merged = line_of(14, "MERGED", "SUCCESS");
  expect_rows(world,
              {
                  {{"wait", "acme/web#12", "--until", "green"},
                   3,
                   "cannot reach green (failed: lint, unit): " + failed + "\n",
                   ""},
                  {{"wait", "acme/web#12", "--until", "checks,green"}, 0, "checks: " + failed + "\n", ""},
                  {{"wait", "acme/web#13", "--until", "green, closed"}, 3, "cannot reach green: " + closed + "\n", ""},
                  {{"wait", "acme/web#13", "--until", "closed,green"}, 0, "closed: " + closed + "\n", ""},
                  {{"wait", "acme/web#14", "--until", "merged,done"}, 0, "merged: " + merged + "\n", ""},
                  {{"wait", "acme/web#14", "--until", "done,merged"}, 3, "cannot reach done: " + merged + "\n", ""},
              });
}

// `daemon --once` tells a failed poll by its status, after the status file
// and the log line are written.
TEST_F(AgentAnswers, DaemonOnceStatus) {
  const struct {
    const char* world;
    std::function<void(World&)> setup;
    int status;
    std::string log; // part of the poll's log line
  } cases[] = {
      {"ok", [](World&) {}, 0, " poll ok in "},
      {"token refused", [](World& w) { w.github().fail(FailRule{.status = 401}); }, 1,
       " poll failed (error): " + k_refused + "; next in 120s"},
      {"no gh", [](World& w) { w.env()["PATH"] = "/nonexistent"; }, 1, " poll failed (error): " + k_no_gh},
      {"GitHub down", [](World& w) { w.github().fail(FailRule{.status = 502, .body = "down"}); }, 1,
       " poll failed (GitHub error, retrying): HTTP 502: down"},
      {"records cannot be written", // prs is a file: even root cannot write into it
       [](World& w) { write_file(w.state() / "prs", "not a directory"); }, 1, " poll crashed: OSError: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.world);
    World once(scenario());
    c.setup(once);
    const RunResult r = once.vantle({"daemon", "--once"});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.log), std::string::npos) << r.out;
    EXPECT_TRUE(once.daemon_json().contains("last_poll")) << once.daemon_json().dump();
  }
}

// `status --json`: one compact line with the verdict, the same status.
TEST_F(AgentAnswers, StatusJson) {
  const auto status_json = [&](int expected) {
    const RunResult r = world.vantle({"status", "--json"});
    EXPECT_EQ(r.status, expected) << r.out << r.err;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    return Json::parse(r.out);
  };
  Json never = status_json(4);
  EXPECT_EQ(never["daemon"], "never ran");
  EXPECT_EQ(never["message"], k_not_polling);
  start_polling_daemon();
  Json healthy = status_json(0);
  EXPECT_EQ(healthy["daemon"], "healthy");
  EXPECT_EQ(healthy["pid"], daemon->pid());
  EXPECT_EQ(healthy["alive"], true);
  EXPECT_EQ(healthy["last_poll_outcome"], "ok");
  EXPECT_EQ(healthy["interval"], 4);
  EXPECT_TRUE(healthy["rate"].is_object());
  EXPECT_EQ(healthy["watches"], 0);
  daemon->kill();
  Json dead = status_json(4);
  EXPECT_EQ(dead["daemon"], "not running");
  EXPECT_EQ(dead["alive"], false);
}

// A terminal on standard error gets a status line rewritten in place and
// cleared before the answer; agents' output is what it always was.
TEST_F(AgentAnswers, StatusLineOnlyOnATerminal) {
  start_polling_daemon();
  // The timeout leaves a busy machine's daemon room for the poll that the
  // wait's nudge asks for; the PR never merges, so both waits time out.
  const std::vector<std::string> args = {"wait", "acme/web#12", "--until", "merged", "--timeout", "12"};
  const RunResult plain = world.vantle(args);
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out.rfind("timeout: acme/web#12 OPEN", 0), 0u) << plain.out;

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 24;
  ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
  const std::string terminal = ::ptsname(master);
  const std::filesystem::path out_file = world.state() / "terminal.out";

  RunOptions options = world.options();
  std::vector<std::string> env_strings = child_environment(options);
  std::vector<char*> envp = c_strings(env_strings);
  std::vector<std::string> argv_strings = child_arguments(vantle_binary(), args);
  std::vector<char*> argv = c_strings(argv_strings);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
  pid_t child = -1;
  const auto start = Clock::now();
  ASSERT_EQ(::posix_spawn(&child, vantle_binary().c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  std::string shown;
  int status = -1;
  bool exited = false;
  while (true) {
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 100) > 0) {
      char buf[4096];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) {
        shown.append(buf, static_cast<std::size_t>(n));
        continue;
      }
    }
    if (exited) {
      break; // everything it wrote has been read
    }
    exited = ::waitpid(child, &status, WNOHANG) == child;
    if (!exited && Clock::now() - start > std::chrono::seconds(60)) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the wait hung: " << shown;
    }
  }
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(read_file(out_file).rfind("timeout: acme/web#12 OPEN", 0), 0u);
  EXPECT_EQ(shown.rfind("\rwaiting for merged, ", 0), 0u) << shown;
  EXPECT_NE(shown.find("s left: acme/web#12 OPEN checks=FAILURE"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\x1b[K\rwaiting for merged, "), std::string::npos) << shown; // rewritten in place
  EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K") << shown;
  // "\r", at most 99 columns, "\x1b[K": never wider than the terminal.
  for (std::size_t at = shown.find('\r'); at != std::string::npos;) {
    const std::size_t next = shown.find('\r', at + 1);
    EXPECT_LE((next == std::string::npos ? shown.size() : next) - at, 1u + 99u + 3u) << shown;
    at = next;
  }
}

// A newcomer's typos and `help`.
TEST_F(AgentAnswers, TyposAndHelp) {
  expect_rows(world, {
                         {{"lst"}, 2, "", "vantle: unknown command 'lst' (did you mean 'list'?)\n"},
                         {{"help", "nosuch"}, 2, "", "vantle: unknown command 'nosuch' (see `vantle --help`)\n"},
                         {{"help", "list"}, 0, "tracked PRs\nUsage: vantle list [OPTIONS]...", ""},
                         {{"help"}, 0, "One GitHub poller for many coding agents....", ""},
                     });
  const RunResult help = world.vantle({"--help"});
  EXPECT_NE(help.out.find("Configuration: " + world.options().env.at("VANTLE_CONFIG").value()), std::string::npos)
      << help.out;
}

} // namespace
} // namespace vantle::test
