#include "cli/commit_commands.h"

#include <cmath>
#include <limits>

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/commit_record.h"
#include "store/json_file.h"
#include "store/paths.h"
#include "store/watch_list.h"
#include "support/daemon_status.h"
#include "support/fakes.h"
#include "support/temp.h"

namespace vantle {
namespace {

constexpr std::int64_t k_t0 = 1'700'000'000;

vantle::Run run(const std::string& name, const std::string& status, std::optional<std::string> conclusion,
                bool not_started = false) {
  return vantle::Run{name, "push", status, std::move(conclusion), std::nullopt, not_started};
}

class CommitCommands : public ::testing::Test {
protected:
  CommitCommands() {
    fake.clock.set(static_cast<double>(k_t0));
    healthy();
  }

  // A daemon (this very process) that finished a poll just now.
  void healthy() {
    const auto now = static_cast<std::int64_t>(fake.clock.now());
    ASSERT_TRUE(write_json_atomic(
        daemon_status_path(),
        Json{{"last_poll_ok", now - 2}, {"last_poll_done", now}, {"pid", static_cast<std::int64_t>(::getpid())}}));
  }
  // Keeps the daemon looking healthy however long the wait runs.
  void keep_healthy() {
    fake.clock.on_sleep = [this](double) { healthy(); };
  }
  void write(const CommitSummary& facts, std::int64_t fetched_at = k_t0) {
    ASSERT_TRUE(write_commit_record(c, CommitRecord{c.text(), fetched_at, false, facts, {}}));
  }
  void write_missing() { ASSERT_TRUE(write_commit_record(c, CommitRecord{c.text(), k_t0, true, std::nullopt, {}})); }

  int state(StateArgs args = {}) { return result(commit_state(c, args, Config{}, fake.io)); }
  int wait(const std::string& until, WaitArgs args = {}) {
    args.until = until;
    return result(commit_wait(c, args, Config{}, fake.io));
  }
  static int result(const CommandResult& r) {
    EXPECT_TRUE(r);
    return r ? *r : -1;
  }
  std::optional<Watch> entry() {
    const WatchMap map = load_watch_list(WatchList::commit_watch);
    const auto it = map.find(c.text());
    return it == map.end() ? std::nullopt : std::optional<Watch>(it->second);
  }
  // The wait ended at `end` and released its entry (watched at k_t0).
  void expect_released(std::int64_t end) {
    ASSERT_TRUE(entry());
    EXPECT_EQ(entry()->keep_until, std::min(end + 600, k_t0 + 900));
  }

  test::TestHome home;
  test::FakeIo fake;
  const CommitRef c{"acme", "web", "abc1234"};
  const std::string oid = "abc1234def0000000000000000000000000000000";

  CommitSummary green_facts() const {
    CommitSummary facts;
    facts.oid = oid;
    facts.committed = "2024-01-01T10:00:00Z";
    facts.runs = {run("ci", "COMPLETED", "SUCCESS")};
    return facts;
  }
  CommitSummary deployed_facts(std::map<std::string, Env> envs) const {
    CommitSummary facts = green_facts();
    facts.envs = std::move(envs);
    return facts;
  }
};

TEST_F(CommitCommands, StateShowsTheLineAndWatchesTheCommit) {
  test::ScopedEnv caller("VANTLE_CALLER", "agent-7");
  write(green_facts(), k_t0 - 5);
  EXPECT_EQ(state(), 0);
  EXPECT_EQ(fake.out.text(), "acme/web@abc1234 (abc1234def)  checks=SUCCESS  runs: ci=SUCCESS  "
                             "deploys: none recorded for this commit  (5s old)\n");
  EXPECT_TRUE(fake.clock.sleeps.empty());
  ASSERT_TRUE(entry());
  EXPECT_EQ(entry()->by, "agent-7");
  EXPECT_EQ(entry()->keep_until, k_t0 + 900);
}

TEST_F(CommitCommands, StateWithoutDataWaits90SecondsThenGivesUp) {
  EXPECT_EQ(state(), 4);
  EXPECT_EQ(fake.err.text(), "vantle: acme/web@abc1234: waiting for the daemon to read it (at most 90s)\n"
                             "acme/web@abc1234: no data yet (is `vantle daemon` running? see `vantle status`)\n");
  EXPECT_EQ(fake.clock.sleeps.size(), 45u);
  EXPECT_EQ(fake.clock.now(), static_cast<double>(k_t0 + 90));
  EXPECT_TRUE(std::filesystem::exists(nudge_path()));
}

TEST_F(CommitCommands, StateFreshWaitsForANewerRecord) {
  write(green_facts(), k_t0 - 100);
  fake.clock.on_sleep = [this](double now) {
    if (now >= static_cast<double>(k_t0 + 6)) {
      write(green_facts(), static_cast<std::int64_t>(now) - 1);
    }
  };
  StateArgs args;
  args.fresh = true;
  EXPECT_EQ(state(args), 0);
  EXPECT_EQ(fake.clock.sleeps.size(), 3u);
  EXPECT_NE(fake.out.text().find("(1s old)"), std::string::npos) << fake.out.text();
}

TEST_F(CommitCommands, UnknownShaForStateAndWait) {
  write_missing();
  EXPECT_EQ(state(), 2);
  const std::string line = "acme/web@abc1234: GitHub has no such commit (typo, or not pushed yet)\n";
  EXPECT_EQ(fake.err.text(), line);
  fake.err.clear();
  EXPECT_EQ(wait("green"), 2);
  EXPECT_EQ(fake.err.text(), line);
  EXPECT_TRUE(fake.out.text().empty());
  expect_released(k_t0);
}

TEST_F(CommitCommands, StateJsonSortsKeysAndLeavesOutUnknownLive) {
  CommitSummary facts = green_facts();
  Env production;
  production.mine = {{"SUCCESS", "77"}};
  production.successes = {Success{oid, "2024-01-01T11:00:00Z", "77"}};
  production.this_state = "SUCCESS";
  production.last_success = LastSuccess{oid, "2024-01-01T11:00:00Z"};
  facts.envs["production"] = production;
  facts.statuses = {CommitStatus{"deploy", "SUCCESS", std::nullopt}};
  write(facts);
  StateArgs args;
  args.json = true;
  args.workflow = "nothing-matches";
  EXPECT_EQ(state(args), 0);
  EXPECT_EQ(fake.out.text(),
            "{\"checks\":null,\"committed\":\"2024-01-01T10:00:00Z\",\"envs\":{\"production\":{\"deploying\":false,"
            "\"last_success\":{\"at\":\"2024-01-01T11:00:00Z\",\"sha\":\"" +
                oid +
                "\"},\"mine\":[[\"SUCCESS\",\"77\"]],\"successes\":[{\"at\":\"2024-01-01T11:00:00Z\",\"run\":\"77\","
                "\"sha\":\"" +
                oid + "\"}],\"this\":\"SUCCESS\"}},\"failing\":[],\"fetched_at\":1700000000,\"oid\":\"" + oid +
                "\",\"ref\":\"acme/web@abc1234\",\"runs\":[{\"conclusion\":\"SUCCESS\",\"event\":\"push\","
                "\"name\":\"ci\",\"not_started\":false,\"status\":\"COMPLETED\",\"url\":null}],\"statuses\":[{"
                "\"name\":\"deploy\",\"state\":\"SUCCESS\",\"url\":null}],\"truncated\":false}\n");

  fake.out.clear();
  args.workflow = std::nullopt;
  EXPECT_EQ(state(args), 0);
  const Json out = Json::parse(fake.out.text());
  EXPECT_EQ(out["checks"], "SUCCESS");
  EXPECT_EQ(out["failing"], Json::array());
}

TEST_F(CommitCommands, WaitRefusesUnknownConditionsAndAStoppedDaemonWithoutTouchingTheList) {
  EXPECT_EQ(wait("green,merged"), 2);
  EXPECT_EQ(fake.err.text(), "unknown condition 'merged' for a commit (use: checks, green, deployed, change)\n");
  fake.err.clear();
  EXPECT_EQ(wait("green,"), 2);
  EXPECT_EQ(fake.err.text(), "unknown condition '' for a commit (use: checks, green, deployed, change)\n");
  fake.err.clear();

  std::filesystem::remove(daemon_status_path());
  EXPECT_EQ(wait(" green , checks "), 4);
  EXPECT_EQ(fake.err.text(), "vantle daemon is not polling (see `vantle status`); start it with `vantle "
                             "install-launchd` (macOS) or `vantle install-systemd` (Linux)\n");
  EXPECT_FALSE(std::filesystem::exists(watch_list_path(WatchList::commit_watch)));
}

// A daemon that is not healthy is never waited for: `state` answers at once
// from the record there is, or says why there is none; `wait` says why it
// cannot start.
TEST_F(CommitCommands, AnUnhealthyDaemonIsNeverWaitedFor) {
  const std::string refused = "GitHub refused the token (HTTP 401): run `gh auth login` (or `gh auth refresh`)";
  const std::string not_polling = "vantle daemon is not polling (see `vantle status`); start it with `vantle "
                                  "install-launchd` (macOS) or `vantle install-systemd` (Linux)";
  const std::string failing =
      "the vantle daemon (pid " + std::to_string(::getpid()) + ") is running but failing: " + refused;
  const struct {
    const char* world;
    std::optional<Json> daemon;
    std::string reason;
  } cases[] = {
      {"never ran", std::nullopt, not_polling},
      {"killed", test::dead_daemon(static_cast<double>(k_t0) - 10), not_polling},
      {"token refused", test::failing_daemon(static_cast<double>(k_t0), refused), failing},
  };
  StateArgs fresh;
  fresh.fresh = true;
  for (const auto& world : cases) {
    SCOPED_TRACE(world.world);
    std::filesystem::remove(daemon_status_path());
    std::filesystem::remove(commit_record_path(c));
    if (world.daemon) {
      test::write_daemon_status(*world.daemon);
    }
    fake.err.clear();
    fake.out.clear();
    EXPECT_EQ(state(), 4);
    EXPECT_EQ(fake.err.text(), "acme/web@abc1234: no data yet: " + world.reason + "\n");
    fake.err.clear();
    EXPECT_EQ(wait("green"), 4);
    EXPECT_EQ(fake.err.text(), world.reason + "\n");
    write(green_facts(), k_t0 - 700);
    EXPECT_EQ(state(fresh), 0);
    EXPECT_EQ(fake.out.text(), "acme/web@abc1234 (abc1234def)  checks=SUCCESS  runs: ci=SUCCESS  deploys: none "
                               "recorded for this commit  (700s old)\n");
    EXPECT_TRUE(fake.clock.sleeps.empty());
    EXPECT_FALSE(std::filesystem::exists(nudge_path()));
  }
}

// On a terminal: the note gets a line of its own, the status line follows
// and is gone before the answer.
TEST_F(CommitCommands, ATerminalSeesTheStatusLineAfterTheNote) {
  test::TerminalOutput terminal(200);
  Io io{fake.out, terminal, fake.clock, fake.input};
  write(deployed_facts({{"Production", Env{}}, {"preview", Env{}}}));
  keep_healthy();
  WaitArgs args;
  args.until = "deployed";
  args.env = "prodution";
  args.timeout = 3;
  ASSERT_EQ(*commit_wait(c, args, Config{}, io), 1);
  const std::string line = "acme/web@abc1234 (abc1234def)  checks=SUCCESS  runs: ci=SUCCESS  deploys: none "
                           "recorded for this commit";
  std::string expected = "note: no deployments to 'prodution' recorded for this repository; environments seen: "
                         "Production, preview (use --env)\n";
  for (int i = 0; i < 3; ++i) {
    expected += fmt::format("\rwaiting for deployed, {}s left: {}  ({}s old)\x1b[K", 3 - i, line, i);
  }
  EXPECT_EQ(terminal.text(), expected + "\r\x1b[K");
  EXPECT_EQ(fake.out.text().rfind("timeout: " + line, 0), 0u);
}

TEST_F(CommitCommands, ChecksFailureHoldsForChecksAndIsUnreachableForGreen) {
  CommitSummary facts = green_facts();
  facts.runs = {run("lint", "COMPLETED", "FAILURE"), run("unit", "COMPLETED", "SUCCESS")};
  write(facts);
  EXPECT_EQ(wait("checks"), 0);
  const std::string line = "acme/web@abc1234 (abc1234def)  checks=FAILURE  runs: lint=FAILURE, unit=SUCCESS  "
                           "failing: lint  deploys: none recorded for this commit";
  EXPECT_EQ(fake.out.text(), "checks: " + line + "\n");
  fake.out.clear();
  EXPECT_EQ(wait("green"), 3);
  EXPECT_EQ(fake.out.text(), "cannot reach green (failed: lint): " + line + "\n");
  // Conditions are examined in the order given.
  fake.out.clear();
  EXPECT_EQ(wait("green,checks"), 3);
  fake.out.clear();
  EXPECT_EQ(wait("change,checks"), 0);
  EXPECT_EQ(fake.out.text(), "checks: " + line + "\n");
}

TEST_F(CommitCommands, GreenUnreachableWhenAWorkflowNeverRan) {
  CommitSummary facts = green_facts();
  facts.runs.push_back(run("deploy", "COMPLETED", "CANCELLED", true));
  write(facts);
  EXPECT_EQ(wait("green"), 3);
  EXPECT_EQ(fake.out.text(),
            "cannot reach green (never ran on this commit (cancelled before it started, usually replaced by a newer "
            "run): deploy; wait on the newer commit, or use --until deployed): acme/web@abc1234 (abc1234def)  "
            "checks=SUCCESS  runs: ci=SUCCESS, deploy=NOT STARTED  never ran here: deploy  deploys: none recorded "
            "for this commit\n");
  expect_released(k_t0);
}

TEST_F(CommitCommands, DeployedThroughAnEnvironmentAlias) {
  Env production;
  production.live = true;
  production.last_success = LastSuccess{"fedcba9876543210", "2024-01-01T11:00:00Z"};
  write(deployed_facts({{"Production", production}, {"preview", Env{}}}));
  WaitArgs args;
  args.env = "prd";
  EXPECT_EQ(wait("deployed", args), 0);
  EXPECT_EQ(fake.out.text(), "deployed: acme/web@abc1234 (abc1234def)  checks=SUCCESS  runs: ci=SUCCESS  "
                             "deploys: Production=live via fedcba98\n");
  EXPECT_TRUE(fake.err.text().empty());
}

TEST_F(CommitCommands, DeployedFailureOfThisCommitIsUnreachable) {
  Env production;
  production.this_state = "FAILURE";
  production.live = false;
  write(deployed_facts({{"production", production}}));
  EXPECT_EQ(wait("deployed"), 3); // --env defaults to production
  EXPECT_EQ(fake.out.text(), "cannot reach deployed (the production deployment of this commit FAILURE): "
                             "acme/web@abc1234 (abc1234def)  checks=SUCCESS  runs: ci=SUCCESS  "
                             "deploys: production=FAILURE\n");
}

TEST_F(CommitCommands, MistypedEnvironmentIsNotedOnceAndRepeatedAtTimeout) {
  write(deployed_facts({{"Production", Env{}}, {"preview", Env{}}}));
  keep_healthy();
  WaitArgs args;
  args.env = "prodution";
  args.timeout = 30;
  args.poll = 5;
  EXPECT_EQ(wait("deployed", args), 1);
  const std::string hint = "no deployments to 'prodution' recorded for this repository; environments seen: "
                           "Production, preview (use --env)";
  EXPECT_EQ(fake.err.text(), "note: " + hint + "\n");
  EXPECT_EQ(fake.out.text(), "timeout: acme/web@abc1234 (abc1234def)  checks=SUCCESS  runs: ci=SUCCESS  "
                             "deploys: none recorded for this commit  (" +
                                 hint + ")\n");
  expect_released(k_t0 + 30);

  // --env any never notes anything.
  fake.err.clear();
  args.env = "any";
  EXPECT_EQ(wait("deployed", args), 1);
  EXPECT_TRUE(fake.err.text().empty());
}

TEST_F(CommitCommands, OnlyRecordsFromTheWaitItselfAreEvaluated) {
  write(green_facts(), k_t0 - 2); // written before the wait began
  keep_healthy();
  WaitArgs args;
  args.timeout = 10;
  EXPECT_EQ(wait("green", args), 1);
  EXPECT_EQ(fake.out.text(), "timeout: acme/web@abc1234: no fresh data\n");

  fake.out.clear();
  args.timeout = 0;
  EXPECT_EQ(wait("green", args), 1);
  EXPECT_EQ(fake.out.text(), "timeout: acme/web@abc1234: no fresh data\n");
}

TEST_F(CommitCommands, ChangeHoldsOnceTheViewDiffersFromTheFirstRecord) {
  CommitSummary running = green_facts();
  running.runs = {run("ci", "IN_PROGRESS", std::nullopt)};
  write(running);
  fake.clock.on_sleep = [&](double now) {
    healthy();
    CommitSummary later = running;
    if (now >= static_cast<double>(k_t0 + 3)) {
      later.runs = {run("ci", "COMPLETED", "SUCCESS")};
    } else {
      later.runs[0].url = "https://example.invalid/only-the-url"; // not a change
    }
    write(later, static_cast<std::int64_t>(now));
  };
  EXPECT_EQ(wait("change"), 0);
  EXPECT_EQ(fake.clock.sleeps.size(), 3u);
  EXPECT_EQ(fake.out.text().rfind("change: acme/web@abc1234 (abc1234def)  checks=SUCCESS", 0), 0u);
}

TEST_F(CommitCommands, RenewsEveryFiveMinutesAndReleasesWhenTheDaemonStops) {
  std::vector<std::int64_t> asked;
  fake.clock.on_sleep = [&](double now) {
    if (entry() && entry()->last_asked && (asked.empty() || asked.back() != *entry()->last_asked)) {
      asked.push_back(*entry()->last_asked);
    }
    if (now < static_cast<double>(k_t0 + 650)) {
      healthy();
    }
  };
  WaitArgs args;
  args.poll = 10;
  EXPECT_EQ(wait("green", args), 4);
  EXPECT_EQ(fake.err.text(), "vantle daemon stopped polling while waiting: the vantle daemon (pid " +
                                 std::to_string(::getpid()) +
                                 ") is running but failing: no recent successful poll (see `vantle status`)\n");
  // The last poll was done at k_t0 + 640; the daemon counts as stopped 300 s later.
  EXPECT_EQ(fake.clock.now(), static_cast<double>(k_t0 + 940));
  EXPECT_EQ(asked, (std::vector<std::int64_t>{k_t0, k_t0 + 300, k_t0 + 600, k_t0 + 900}));
  // Released at the end: keep_until no later than 600 s after it.
  const double end = fake.clock.now();
  ASSERT_TRUE(entry());
  EXPECT_EQ(entry()->keep_until, static_cast<std::int64_t>(end) + 600);
}

TEST_F(CommitCommands, PollIntervalHasALowerBound) {
  keep_healthy();
  WaitArgs args;
  args.timeout = 1;
  args.poll = 0;
  EXPECT_EQ(wait("green", args), 1);
  ASSERT_FALSE(fake.clock.sleeps.empty());
  EXPECT_EQ(fake.clock.sleeps[0], 0.05);
  fake.clock.sleeps.clear();
  args.poll = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(wait("green", args), 1);
  EXPECT_EQ(fake.clock.sleeps, std::vector<double>{1.0});
}

} // namespace
} // namespace vantle

namespace vantle {
namespace {

// GitHub's refusal answers state and wait with its words (4): at once when
// it came after the wait began, else once the daemon had ten seconds to ask
// again; GitHub's new answer within them wins.
TEST_F(CommitCommands, ARefusedCommitIsAnsweredWithGitHubsWords) {
  const std::string refused = "GitHub refused acme/web@abc1234: Resource protected by organization SAML enforcement.\n";
  CommitRecord record{c.text(), k_t0 - 100, false, std::nullopt, {}};
  record.refused = Refusal{"Resource protected by organization SAML enforcement.", k_t0 - 100};
  ASSERT_TRUE(write_commit_record(c, record));
  EXPECT_EQ(state(), 4);
  EXPECT_EQ(fake.err.text(), refused);
  EXPECT_EQ(fake.out.text(), "");

  fake.err.clear();
  test::write_daemon_status(test::live_daemon(k_t0));
  fake.clock.on_sleep = [](double now) { test::write_daemon_status(test::live_daemon(now)); };
  WaitArgs args;
  args.poll = 2;
  EXPECT_EQ(wait("green", args), 4);
  EXPECT_EQ(fake.err.text().substr(fake.err.text().size() - refused.size()), refused);
  EXPECT_EQ(fake.clock.now(), k_t0 + 10); // an old refusal: the daemon had its ten seconds

  // Lifted in the meantime: the daemon's new answer ends the wait instead.
  fake.err.clear();
  const double start = fake.clock.now();
  fake.clock.on_sleep = [&](double now) {
    test::write_daemon_status(test::live_daemon(now));
    if (now >= start + 4) {
      write(green_facts(), static_cast<std::int64_t>(now));
    }
  };
  EXPECT_EQ(wait("green", args), 0);
  EXPECT_EQ(fake.err.text().find("GitHub refused"), std::string::npos);
}

} // namespace
} // namespace vantle

namespace vantle {
namespace {

// GitHub's words of a refusal reach the terminal escaped in `state` and
// `wait` alike.
TEST_F(CommitCommands, GitHubsRefusalWordsAreTerminalSafe) {
  const std::string refused = "GitHub refused acme/web@abc1234: SAML \\x1b]52;c;QUJD\\x07 enforced\\x1b[2J\n";
  CommitRecord record{c.text(), k_t0 - 100, false, std::nullopt, {}};
  record.refused = Refusal{"SAML \x1b]52;c;QUJD\x07 enforced\x1b[2J", k_t0 - 100};
  ASSERT_TRUE(write_commit_record(c, record));
  EXPECT_EQ(state(), 4);
  EXPECT_EQ(fake.err.text(), refused);

  fake.err.clear();
  test::write_daemon_status(test::live_daemon(k_t0));
  fake.clock.on_sleep = [](double now) { test::write_daemon_status(test::live_daemon(now)); };
  WaitArgs args;
  args.poll = 2;
  EXPECT_EQ(wait("green", args), 4);
  ASSERT_GE(fake.err.text().size(), refused.size());
  EXPECT_EQ(fake.err.text().substr(fake.err.text().size() - refused.size()), refused);
  EXPECT_EQ(fake.err.text().find('\x1b'), std::string::npos);
}

} // namespace
} // namespace vantle
