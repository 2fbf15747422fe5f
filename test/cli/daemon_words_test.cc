// What people see of the daemon's health where they look: `list` on a
// terminal, and `state` waiting for an item the daemon does not track yet.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "cli/commands.h"
#include "store/paths.h"
#include "store/waiters.h"
#include "support/daemon_status.h"
#include "support/fakes.h"
#include "support/temp.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
constexpr double k_now = 1'700'000'000;

const std::string k_not_polling = "vantle daemon is not polling (see `vantle status`); start it with `vantle "
                                  "install-launchd` (macOS) or `vantle install-systemd` (Linux)";

// `list` adds one line on a terminal's standard error when the daemon is
// not healthy; for programs its output and status stay as they are.
TEST(ListHealth, OneLineOnATerminalWhenTheDaemonIsNotHealthy) {
  const std::string token_error = "gh auth token failed: gh: not logged in to any hosts (run `gh auth login`)";
  const struct {
    const char* name;
    std::optional<Json> daemon;
    std::string line;
  } cases[] = {
      {"never ran", std::nullopt, k_not_polling + "\n"},
      {"dead", test::dead_daemon(k_now - 10), k_not_polling + "\n"},
      {"failing", test::failing_daemon(k_now, token_error),
       "the vantle daemon (pid " + std::to_string(::getpid()) + ") is running but failing: " + token_error + "\n"},
      {"healthy", test::live_daemon(k_now - 10), ""},
  };
  for (const auto& c : cases) {
    test::TestHome home;
    if (c.daemon) {
      test::write_daemon_status(*c.daemon);
    }
    for (const bool terminal : {false, true}) {
      test::StringOutput out;
      test::StringOutput plain_err;
      test::TerminalOutput terminal_err;
      test::FakeClock clock(k_now);
      test::StringInput input;
      Output& err = terminal ? static_cast<Output&>(terminal_err) : plain_err;
      Io io{out, err, clock, input};
      for (const bool json : {false, true}) {
        CommandResult r = cmd_list(ListArgs{false, false, json}, Config(), io);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(*r, 0) << c.name;
      }
      EXPECT_EQ(out.text(), "[]\n") << c.name;
      EXPECT_EQ(terminal ? terminal_err.text() : plain_err.text(), terminal ? c.line + c.line : "")
          << c.name << " terminal " << terminal;
    }
  }
}

// `state` on an item nobody tracks yet names it in a waiter file, so that
// the daemon's fast lane reads it at its next tick, and on a terminal says
// why it waits, in one line gone before the answer.
TEST(StateHealth, AnUntrackedItemIsAskedForAtTheNextTickAndTheWaitShown) {
  test::TestHome home;
  test::write_daemon_status(test::live_daemon(k_now - 10));
  test::StringOutput out;
  test::TerminalOutput err;
  test::FakeClock clock(k_now);
  test::StringInput input;
  Io io{out, err, clock, input};
  std::vector<std::string> waiters;
  clock.on_sleep = [&](double now) {
    for (const Waiter& waiter : live_waiters(now)) {
      waiters.push_back(waiter.kind + " " + waiter.ref);
    }
  };
  StateArgs args;
  args.pr = "acme/web#12";
  CommandResult r = cmd_state(args, Config(), io);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 4);
  ASSERT_FALSE(waiters.empty());
  EXPECT_EQ(waiters.front(), "pr acme/web#12");
  EXPECT_FALSE(fs::exists(waiter_path(::getpid())));
  const std::string& shown = err.text();
  EXPECT_EQ(shown.rfind("\racme/web#12: waiting for the daemon to read it (0s, at most 90s)\x1b[K", 0), 0u) << shown;
  EXPECT_NE(shown.find("\racme/web#12: waiting for the daemon to read it (1m28s, at most 90s)"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("\r\x1b[Kacme/web#12: no data yet"), std::string::npos) << shown;
}

} // namespace
} // namespace vantle
