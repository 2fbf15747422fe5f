// `vantle wait` on a pull request: the conditions, the fresh-record rule,
// the daemon's health and the timeout, on a fake clock.
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/commands.h"
#include "cli/pr_commands.h"
#include "store/json_file.h"
#include "store/paths.h"
#include "store/pr_record.h"
#include "store/watch_list.h"
#include "support/daemon_status.h"
#include "support/fakes.h"
#include "support/temp.h"
#include "wait/pr_display.h"
#include "wait/wake.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

constexpr double k_t0 = 1'700'000'000;
constexpr std::int64_t k_t0_int = 1'700'000'000;
const PrRef k_ref{"acme", "web", 12};
constexpr double k_not_given_poll = std::numeric_limits<double>::quiet_NaN();
const std::string k_not_polling =
    "vantle daemon is not polling (see `vantle status`); start it with `vantle install-launchd` (macOS) or "
    "`vantle install-systemd` (Linux)\n";

Summary open_pr() {
  Summary s;
  s.state = "OPEN";
  s.checks = "PENDING";
  s.review = "REVIEW_REQUIRED";
  s.mergeable = "MERGEABLE";
  s.merge_state = "BLOCKED";
  s.head = "3f2a9c1b0d";
  s.reviews = {"bob:COMMENTED@2023-11-14T10:00:00Z"};
  s.title = "Add the thing";
  return s;
}

Summary with(std::function<void(Summary&)> change) {
  Summary s = open_pr();
  change(s);
  return s;
}

Summary ready_pr() {
  return with([](Summary& s) {
    s.checks = "SUCCESS";
    s.review = "APPROVED";
    s.approved_head = true;
    s.merge_state = "CLEAN";
  });
}

Summary in_state(Summary s, const char* state) {
  s.state = state;
  return s;
}

Summary with_checks(Summary s, std::optional<std::string> checks) {
  s.checks = std::move(checks);
  return s;
}

void put(const Summary& summary, std::int64_t fetched_at) {
  ASSERT_TRUE(write_pr_record(k_ref, PrRecord{k_ref.text(), fetched_at, summary, {}, std::nullopt}));
}

std::string line(const Summary& s) { return pr_summary_line(k_ref.text(), s, {}); }

class WaitCommand : public ::testing::Test {
protected:
  void SetUp() override {
    fake.clock.set(k_t0);
    daemon(k_t0, 60);
  }

  // A daemon.json of a live daemon (this process) whose last poll ended at `done`.
  static void daemon(double done, std::int64_t interval) {
    const Json status = {{"pid", static_cast<std::int64_t>(::getpid())},
                         {"last_poll_ok", done},
                         {"last_poll_done", done},
                         {"interval", interval}};
    ASSERT_TRUE(write_json_atomic(daemon_status_path(), status));
  }

  int wait(const std::string& until, std::uint64_t timeout = 5, double poll = 1) {
    WaitArgs args;
    args.pr = "acme/web#12";
    args.until = until;
    args.timeout = timeout;
    args.poll = poll;
    CommandResult r = cmd_wait(args, config, fake.io);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : -1;
  }

  // Writes `second` (fetched now) at the first sleep.
  void then(const Summary& second) {
    fake.clock.on_sleep = [this, second](double now) {
      if (fake.clock.sleeps.size() == 1) {
        put(second, static_cast<std::int64_t>(now));
      }
    };
  }

  test::TestHome home;
  test::ScopedEnv caller{"VANTLE_CALLER", "agent-3"};
  test::FakeIo fake;
  Config config;
};

struct Row {
  const char* until;
  Summary first;
  std::optional<Summary> second;
  int status;
  const char* word; // what the printed line starts with, before ": "
};

TEST_F(WaitCommand, EveryCondition) {
  const Summary merged = in_state(ready_pr(), "MERGED");
  const Summary closed = in_state(open_pr(), "CLOSED");
  const Summary reviewed = with([](Summary& s) { s.reviews.push_back("amy:APPROVED@2023-11-14T11:00:00Z"); });
  const std::vector<Row> rows = {
      {"done", ready_pr(), {}, 0, "done"},
      {"done", merged, {}, 3, "cannot reach done"},
      {"done", closed, {}, 3, "cannot reach done"},
      {"done", open_pr(), with([](Summary& s) { s.draft = true; }), 1, "timeout"},
      {"done", with([](Summary& s) { s.merge_state = "HAS_HOOKS"; }), ready_pr(), 0, "done"},
      {"green", with_checks(open_pr(), "SUCCESS"), {}, 0, "green"},
      {"green", merged, {}, 0, "green"},
      {"green", with_checks(closed, "FAILURE"), {}, 3, "cannot reach green"},
      {"green", with_checks(open_pr(), "FAILURE"), {}, 3, "cannot reach green (checks FAILURE)"},
      {"green", with_checks(open_pr(), "ERROR"), {}, 3, "cannot reach green (checks ERROR)"},
      {"green", open_pr(), with_checks(open_pr(), "FAILURE"), 3, "cannot reach green (checks FAILURE)"},
      {"checks,green", with_checks(open_pr(), "FAILURE"), {}, 0, "checks"},
      {"green,checks", with_checks(open_pr(), "FAILURE"), {}, 3, "cannot reach green (checks FAILURE)"},
      {"green", with_checks(open_pr(), "EXPECTED"), {}, 1, "timeout"},
      {"green", open_pr(), with_checks(open_pr(), "SUCCESS"), 0, "green"},
      {"checks", with_checks(open_pr(), "FAILURE"), {}, 0, "checks"},
      {"checks", with_checks(closed, "ERROR"), {}, 0, "checks"},
      {"checks", open_pr(), {}, 1, "timeout"},
      {"checks", with_checks(open_pr(), "EXPECTED"), {}, 1, "timeout"},
      {"checks", with_checks(open_pr(), std::nullopt), {}, 1, "timeout"},
      {"checks", with_checks(closed, std::nullopt), {}, 3, "cannot reach checks"},
      {"checks", with_checks(merged, "PENDING"), {}, 3, "cannot reach checks"},
      {"merged", merged, {}, 0, "merged"},
      {"merged", closed, {}, 3, "cannot reach merged"},
      {"merged", open_pr(), in_state(open_pr(), "MERGED"), 0, "merged"},
      {"merged", open_pr(), {}, 1, "timeout"},
      {"closed", merged, {}, 0, "closed"},
      {"closed", closed, {}, 0, "closed"},
      {"closed", open_pr(), {}, 1, "timeout"},
      {"review", reviewed, {}, 1, "timeout"}, // the first record is the baseline
      {"review", open_pr(), reviewed, 0, "review"},
      {"review", open_pr(), in_state(reviewed, "CLOSED"), 0, "review"},
      {"review", open_pr(), with([](Summary& s) { s.reviews.clear(); }), 1, "timeout"},
      {"review", open_pr(), with([](Summary& s) { s.review = "APPROVED"; }), 1, "timeout"},
      {"review", closed, {}, 3, "cannot reach review"},
      {"change", open_pr(), {}, 1, "timeout"},
      {"change", closed, {}, 1, "timeout"},
      {"change", open_pr(), with([](Summary& s) {
         s.title = "Renamed";
         s.mergeable = "CONFLICTING";
       }),
       1, "timeout"},
      {"change", open_pr(), with([](Summary& s) {
         s.base = "dev";
         s.url = "https://x";
       }),
       1, "timeout"},
      {"change", open_pr(), with([](Summary& s) { s.checks = "SUCCESS"; }), 0, "change"},
      {"change", open_pr(), with([](Summary& s) { s.head = "0000000000"; }), 0, "change"},
      {"change", open_pr(), with([](Summary& s) { s.approved_head = true; }), 0, "change"},
      {"change", open_pr(), with([](Summary& s) { s.merge_state.reset(); }), 0, "change"},
      {"change", open_pr(), reviewed, 0, "change"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    fake.out.clear();
    fake.clock.set(k_t0);
    fake.clock.sleeps.clear();
    fake.clock.on_sleep = nullptr;
    put(row.first, k_t0_int);
    if (row.second) {
      then(*row.second);
    }
    const Summary& last = row.second ? *row.second : row.first;
    EXPECT_EQ(wait(row.until), row.status) << "row " << i;
    EXPECT_EQ(fake.out.text(), std::string(row.word) + ": " + line(last) + "\n") << "row " << i;
  }
  EXPECT_EQ(fake.err.text(), "");
}

TEST_F(WaitCommand, ConditionsAreExaminedInTheOrderWritten) {
  const Summary merged = in_state(ready_pr(), "MERGED");
  put(merged, k_t0_int);
  EXPECT_EQ(wait("merged,done"), 0);
  EXPECT_EQ(fake.out.text(), "merged: " + line(merged) + "\n");
  fake.out.clear();
  EXPECT_EQ(wait("done,merged"), 3);
  EXPECT_EQ(fake.out.text(), "cannot reach done: " + line(merged) + "\n");
  fake.out.clear();
  EXPECT_EQ(wait(" change ,\tclosed "), 0); // names are trimmed; "change" cannot decide on the baseline
  EXPECT_EQ(fake.out.text(), "closed: " + line(merged) + "\n");
}

TEST_F(WaitCommand, UnknownConditionsComeFirst) {
  fs::remove(daemon_status_path()); // even a stopped daemon is not looked at
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"green,", ""},      {"deployed", "deployed"},     {"Green", "Green"},  {"", ""},
      {"green,,done", ""}, {" green , bogus ", "bogus"}, {"x,deployed", "x"},
  };
  for (const auto& [until, piece] : cases) {
    fake.err.clear();
    EXPECT_EQ(wait(until), 2) << until;
    EXPECT_EQ(fake.err.text(), "unknown condition '" + piece +
                                   "' (use: done, green, required, checks, merged, closed, review, change)\n")
        << until;
  }
  EXPECT_EQ(fake.out.text(), "");
  EXPECT_FALSE(fs::exists(watch_list_path(WatchList::watch)));
  EXPECT_FALSE(fs::exists(nudge_path()));
}

TEST_F(WaitCommand, ADaemonThatIsNotPollingStopsTheWaitBeforeAnythingIsWritten) {
  put(ready_pr(), k_t0_int);
  fs::remove(daemon_status_path());
  EXPECT_EQ(wait("done"), 4);
  // The start needs a poll in the last 300 seconds, whatever the interval;
  // the daemon's process runs (it is this test), so it is failing.
  daemon(k_t0 - 300, 600);
  EXPECT_EQ(wait("done"), 4);
  EXPECT_EQ(fake.err.text(), k_not_polling + "the vantle daemon (pid " + std::to_string(::getpid()) +
                                 ") is running but failing: no recent successful poll (see `vantle status`)\n");
  EXPECT_EQ(fake.out.text(), "");
  EXPECT_FALSE(fs::exists(watch_list_path(WatchList::watch)));
  EXPECT_FALSE(fs::exists(nudge_path()));
}

TEST_F(WaitCommand, TimeoutZeroAfterRegisteringTheCaller) {
  put(ready_pr(), k_t0_int);
  EXPECT_EQ(wait("done", 0), 1);
  EXPECT_EQ(fake.out.text(), "timeout: acme/web#12: no fresh data\n");
  EXPECT_TRUE(fake.clock.sleeps.empty());
  EXPECT_TRUE(fs::exists(nudge_path()));
  const WatchMap watched = load_watch_list(WatchList::watch);
  ASSERT_EQ(watched.count("acme/web#12"), 1u);
  EXPECT_EQ(watched.at("acme/web#12").by, "agent-3");
}

TEST_F(WaitCommand, RecordsFromBeforeTheWaitAreNeverEvaluated) {
  put(ready_pr(), k_t0_int - 2);
  EXPECT_EQ(wait("done", 3), 1);
  EXPECT_EQ(fake.out.text(), "timeout: acme/web#12: no fresh data\n");
  EXPECT_EQ(fake.clock.sleeps, (std::vector<double>{1, 1, 1}));

  // One second of slack: the record's time is whole seconds.
  fake.out.clear();
  fake.clock.set(k_t0);
  fake.clock.sleeps.clear();
  put(ready_pr(), k_t0_int - 1);
  EXPECT_EQ(wait("done", 3), 0);
  EXPECT_EQ(fake.out.text(), "done: " + line(ready_pr()) + "\n");
  EXPECT_TRUE(fake.clock.sleeps.empty());
}

TEST_F(WaitCommand, UnreadableOrMissingRecordsAreSkipped) {
  fake.clock.on_sleep = [&](double now) {
    if (fake.clock.sleeps.size() == 1) {
      test::write_file(pr_record_path(k_ref), "{\"ref\": ");
    } else if (fake.clock.sleeps.size() == 2) {
      put(ready_pr(), static_cast<std::int64_t>(now));
    }
  };
  EXPECT_EQ(wait("green"), 0);
  EXPECT_EQ(fake.clock.sleeps.size(), 2u);
  EXPECT_EQ(fake.out.text(), "green: " + line(ready_pr()) + "\n");
}

TEST_F(WaitCommand, TheLastAcceptedLineIsShownAtTheTimeout) {
  put(open_pr(), k_t0_int);
  fake.clock.on_sleep = [&](double) {
    if (fake.clock.sleeps.size() == 2) {
      fs::remove(pr_record_path(k_ref));
    }
  };
  EXPECT_EQ(wait("green"), 1);
  EXPECT_EQ(fake.out.text(), "timeout: " + line(open_pr()) + "\n");
}

TEST_F(WaitCommand, ADaemonStatusThatVanishesEndsTheWaitAtTheNextStep) {
  put(open_pr(), k_t0_int);
  fake.clock.on_sleep = [&](double) { fs::remove(daemon_status_path()); };
  EXPECT_EQ(wait("green", 3600), 4);
  EXPECT_EQ(fake.clock.sleeps.size(), 1u);
  EXPECT_EQ(fake.out.text(), "");
  EXPECT_EQ(fake.err.text(), "vantle daemon stopped polling while waiting\n");
}

TEST_F(WaitCommand, TheHealthWindowFollowsTheIntervalReadAtEveryStep) {
  put(open_pr(), k_t0_int);
  EXPECT_EQ(wait("green", 10'000, 50), 4); // interval 60: 300 seconds
  EXPECT_EQ(fake.clock.now(), k_t0 + 300);

  fake.err.clear();
  fake.clock.set(k_t0);
  fake.clock.on_sleep = [&](double now) {
    if (now == k_t0 + 250) {
      daemon(k_t0, 200); // 3 x 200 seconds from now on
    }
  };
  EXPECT_EQ(wait("green", 10'000, 50), 4);
  EXPECT_EQ(fake.clock.now(), k_t0 + 600);
  EXPECT_EQ(fake.err.text(), "vantle daemon stopped polling while waiting: the vantle daemon (pid " +
                                 std::to_string(::getpid()) +
                                 ") is running but failing: no recent successful poll (see `vantle status`)\n");
}

// Failed checks rule green out at once, naming them as a commit wait does.
TEST_F(WaitCommand, GreenNamesTheFailingChecks) {
  PrRecord record{k_ref.text(), k_t0_int, with_checks(open_pr(), "FAILURE"), {}, std::nullopt};
  record.failing = {Failing{"lint", "FAILURE", std::nullopt}, Failing{"unit-tests", "ERROR", "https://ci/2"}};
  ASSERT_TRUE(write_pr_record(k_ref, record));
  EXPECT_EQ(wait("green", 3600), 3);
  EXPECT_EQ(fake.out.text(), "cannot reach green (failed: lint, unit-tests): " +
                                 pr_summary_line(k_ref.text(), record.summary, record.failing) + "\n");
  EXPECT_TRUE(fake.clock.sleeps.empty());
}

// GitHub has no such PR: said at once, status 2, once the daemon has read it
// for this wait.
TEST_F(WaitCommand, APrGitHubDoesNotHave) {
  PrRecord missing{k_ref.text(), k_t0_int - 600, {}, {}, std::nullopt, true};
  ASSERT_TRUE(write_pr_record(k_ref, missing)); // read before the wait: not evaluated
  fake.clock.on_sleep = [&](double now) {
    missing.fetched_at = static_cast<std::int64_t>(now);
    ASSERT_TRUE(write_pr_record(k_ref, missing));
  };
  EXPECT_EQ(wait("green,closed", 3600), 2);
  EXPECT_EQ(fake.clock.sleeps, std::vector<double>{1});
  EXPECT_EQ(fake.out.text(), "");
  EXPECT_EQ(fake.err.text(), "acme/web#12: GitHub has no such pull request (typo, or no access)\n");
}

// What a wait says when the daemon cannot serve it: start it when it is
// gone, its own trouble when it runs and fails.
TEST_F(WaitCommand, AnUnhealthyDaemonIsNamedAtTheStart) {
  const std::string running = "the vantle daemon (pid " + std::to_string(::getpid()) + ") is running but failing: ";
  const std::string refused = "GitHub refused the token (HTTP 401): run `gh auth login` (or `gh auth refresh`)";
  const std::string no_gh = "cannot run gh: No such file or directory: install GitHub's command-line client and run "
                            "`gh auth login`";
  const struct {
    const char* world;
    std::optional<Json> daemon;
    std::string err;
  } cases[] = {
      {"never ran", std::nullopt, k_not_polling},
      {"killed a minute ago", test::dead_daemon(k_t0 - 60), k_not_polling},
      {"token refused", test::failing_daemon(k_t0, refused), running + refused + "\n"},
      {"no gh", test::failing_daemon(k_t0, no_gh), running + no_gh + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.world);
    fs::remove(daemon_status_path());
    if (c.daemon) {
      test::write_daemon_status(*c.daemon);
    }
    fake.err.clear();
    EXPECT_EQ(wait("green", 3600), 4);
    EXPECT_EQ(fake.err.text(), c.err);
    EXPECT_EQ(fake.out.text(), "");
    EXPECT_TRUE(fake.clock.sleeps.empty());
    EXPECT_FALSE(fs::exists(watch_list_path(WatchList::watch)));
    EXPECT_FALSE(fs::exists(nudge_path()));
  }
}

// A daemon killed during a wait: its service manager gets 45 seconds to
// start it again (the wait goes on with the new one), else the wait ends.
TEST_F(WaitCommand, ADaemonKilledDuringTheWaitGetsTimeToRestart) {
  const Json dead = test::dead_daemon(k_t0);
  const struct {
    const char* world;
    std::optional<double> restarted_after; // seconds after the kill
    int status;
    std::size_t sleeps;
    std::string out;
    std::string err;
  } cases[] = {
      {"stays dead", std::nullopt, 4, 46, "", "vantle daemon stopped polling while waiting\n"},
      {"restarted after 30 s", 30, 0, 31, "merged: " + line(in_state(open_pr(), "MERGED")) + "\n", ""},
      {"restarted after 44 s", 44, 0, 45, "merged: " + line(in_state(open_pr(), "MERGED")) + "\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.world);
    fake.clock.set(k_t0);
    fake.clock.sleeps.clear();
    fake.out.clear();
    fake.err.clear();
    daemon(k_t0, 60);
    put(open_pr(), k_t0_int);
    fake.clock.on_sleep = [&](double now) {
      if (now == k_t0 + 1) {
        test::write_daemon_status(dead);
      }
      if (c.restarted_after && now == k_t0 + 1 + *c.restarted_after) {
        daemon(now, 60);
        put(in_state(open_pr(), "MERGED"), static_cast<std::int64_t>(now));
      }
    };
    EXPECT_EQ(wait("merged", 3600), c.status);
    EXPECT_EQ(fake.clock.sleeps.size(), c.sleeps);
    EXPECT_EQ(fake.out.text(), c.out);
    EXPECT_EQ(fake.err.text(), c.err);
  }
}

// On a terminal the wait keeps one status line up to date and removes it
// before the answer; the answer itself is what it always is.
TEST_F(WaitCommand, ATerminalSeesOneStatusLineRewrittenInPlace) {
  test::TerminalOutput terminal(72);
  Io io{fake.out, terminal, fake.clock, fake.input};
  put(open_pr(), k_t0_int - 30); // older than the wait: shown, not evaluated
  fake.clock.on_sleep = [&](double now) {
    if (fake.clock.sleeps.size() == 2) {
      put(ready_pr(), static_cast<std::int64_t>(now));
    }
  };
  WaitArgs args;
  args.pr = "acme/web#12";
  args.until = "green";
  args.timeout = 3600;
  ASSERT_EQ(*cmd_wait(args, config, io), 0);
  EXPECT_EQ(fake.out.text(), "green: " + line(ready_pr()) + "\n");
  const std::string first = "waiting for green, 1h00m left: " + line(open_pr()) + "  (30s old)";
  const std::string second = "waiting for green, 59m59s left: " + line(open_pr()) + "  (31s old)";
  EXPECT_EQ(terminal.text(),
            "\r" + first.substr(0, 71) + "\x1b[K" + "\r" + second.substr(0, 71) + "\x1b[K" + "\r\x1b[K");
}

TEST_F(WaitCommand, TooShortAPollIsRaised) {
  EXPECT_EQ(poll_interval(1), 1);
  EXPECT_EQ(poll_interval(0.2), 0.2);
  EXPECT_EQ(poll_interval(0), 0.05);
  EXPECT_EQ(poll_interval(-3), 0.05);
  EXPECT_EQ(poll_interval(-std::numeric_limits<double>::infinity()), 0.05);
  EXPECT_EQ(poll_interval(std::nan("")), 1);

  put(open_pr(), k_t0_int);
  EXPECT_EQ(wait("green", 1, 0), 1);
  ASSERT_FALSE(fake.clock.sleeps.empty());
  EXPECT_EQ(fake.clock.sleeps.front(), 0.05);
  EXPECT_LE(fake.clock.sleeps.size(), 21u);
}

TEST_F(WaitCommand, ABadReferenceIsTheParsersMessage) {
  WaitArgs args;
  args.pr = "acme/web#x";
  args.until = "green";
  CommandResult r = cmd_wait(args, config, fake.io);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot read 'acme/web#x' as a pull request (try a URL or owner/repo#N)");
  EXPECT_FALSE(fs::exists(watch_list_path(WatchList::watch)));
}

TEST_F(WaitCommand, CommitReferencesNeverReachThePrSide) {
  for (const std::string text : {"owner/repo@abc1234", " @abc1234 "}) {
    WaitArgs args;
    args.pr = text;
    args.until = "green";
    args.timeout = 0;
    CommandResult r = cmd_wait(args, config, fake.io);
    EXPECT_TRUE(r || r.error().find("pull request") == std::string::npos) << text;
  }
  EXPECT_EQ(fake.out.text().find("acme"), std::string::npos);
  EXPECT_FALSE(fs::exists(watch_list_path(WatchList::watch)));
}

// --heartbeat: where standard error is no terminal, a still-waiting line on
// it every so many seconds; the answer is what it is without one. The wait
// reads at least once a heartbeat, even with a longer --poll.
TEST_F(WaitCommand, AHeartbeatPrintsAStillWaitingLineEverySoManySeconds) {
  struct Case {
    double heartbeat;
    double poll;
    std::uint64_t timeout;
    std::vector<int> left; // the seconds left each line says
    double longest_sleep;
  };
  for (const Case& c : std::vector<Case>{{10, k_not_given_poll, 35, {25, 15, 5}, 1},
                                         {2, 30, 7, {5, 3, 1}, 2},
                                         {0.5, k_not_given_poll, 2, {2, 1, 1}, 0.5},
                                         {100, k_not_given_poll, 20, {}, 1}}) {
    fake.out.clear();
    fake.err.clear();
    fake.clock.sleeps.clear();
    put(open_pr(), static_cast<std::int64_t>(fake.clock.now()));
    WaitArgs args;
    args.pr = "acme/web#12";
    args.until = "green";
    args.timeout = c.timeout;
    args.poll = c.poll;
    args.heartbeat = c.heartbeat;
    CommandResult r = cmd_wait(args, config, fake.io);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 1);
    EXPECT_EQ(fake.out.text(), "timeout: " + line(open_pr()) + "\n");
    std::string expected;
    for (int left : c.left) {
      expected +=
          fmt::format("vantle: still waiting for green on acme/web#12 ({} s left): {}\n", left, line(open_pr()));
    }
    EXPECT_EQ(fake.err.text(), expected) << c.heartbeat;
    for (double sleep : fake.clock.sleeps) {
      EXPECT_LE(sleep, c.longest_sleep) << c.heartbeat;
    }
  }
}

TEST_F(WaitCommand, OnATerminalTheHeartbeatLeavesTheStatusLineAlone) {
  test::TerminalOutput terminal;
  Io io{fake.out, terminal, fake.clock, fake.input};
  put(open_pr(), k_t0_int);
  WaitArgs args;
  args.pr = "acme/web#12";
  args.until = "green";
  args.timeout = 30;
  args.heartbeat = 5;
  ASSERT_EQ(*cmd_wait(args, config, io), 1);
  EXPECT_EQ(terminal.text().find("still waiting"), std::string::npos) << terminal.text();
  EXPECT_NE(terminal.text().find("waiting for green"), std::string::npos) << terminal.text();
}

} // namespace
} // namespace vantle
