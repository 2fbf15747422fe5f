// The wait's deciding on its own: conditions x record states -> holds,
// cannot happen or keep waiting, and the health facts that end a wait. No
// process, no terminal, no state directory.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/daemon_status.h"
#include "wait/commit_conditions.h"
#include "wait/conditions.h"
#include "wait/pr_conditions.h"
#include "wait/wait_health.h"

namespace vantle {
namespace {

// Short names keep each table row on one line. Undecided has no verdict text: the rows write it as
// an empty {}.
constexpr Decision k_holds = Decision::holds;
constexpr Decision k_cannot = Decision::unreachable;
constexpr Decision k_wait = Decision::undecided;

// The head commit is the same for every summary, so no row of the table can differ by it. An empty
// checks value means no check result is recorded, which is not the same as PENDING.
Summary pr(const char* state, std::optional<std::string> checks, bool draft = false) {
  Summary s;
  s.state = state;
  s.checks = std::move(checks);
  s.draft = draft;
  s.head = "3f2a9c1b0d";
  return s;
}

// Adds what done needs beyond passing checks: an approval that covers the current head, and a
// merge state. The summary is taken by value, so the shared ones in the tests stay as they were.
Summary approved(Summary s, const char* merge_state) {
  s.review = "APPROVED";
  s.approved_head = true;
  s.merge_state = merge_state;
  return s;
}

// Replaces the whole list, so an empty vector stands for reviews that have gone away.
Summary with_reviews(Summary s, std::vector<std::string> reviews) {
  s.reviews = std::move(reviews);
  return s;
}

// Each row gives the state now, the baseline, and the verdict of decide_pr. The verdict names the
// condition that settled the wait, which matters when several were asked for.
TEST(DecidePr, ConditionsTimesRecordStates) {
  const Summary open_pending = pr("OPEN", "PENDING");
  // Done accepts only the merge states listed here, so the BLOCKED row keeps waiting although it
  // is approved and its checks passed.
  const std::vector<std::string> merge_states = {"CLEAN"};
  struct Case {
    const char* until;
    Summary now;
    Summary baseline;
    // Names of failed checks. If there are some, green reports them, as in failed: lint, unit; if
    // not, it falls back to the overall state, as in checks FAILURE.
    std::vector<Failing> failing;
    // A default Verdict means keep waiting: no condition is named and no reason is given.
    Verdict expected;
  };
  // Closing or merging settles conditions that can no longer come true. Green on a merged request
  // with PENDING checks is unreachable, yet with SUCCESS it still holds, so the result is looked
  // at before the state. In a list, the first condition with a verdict wins and undecided ones are
  // passed over: closed,green on an open request with failed checks skips closed and ends with
  // green unreachable.
  const std::vector<Case> cases = {
      // done
      {"done", approved(pr("OPEN", "SUCCESS"), "CLEAN"), open_pending, {}, {k_holds, "done", ""}},
      {"done", approved(pr("OPEN", "SUCCESS"), "BLOCKED"), open_pending, {}, {}},
      {"done", approved(pr("OPEN", "SUCCESS", true), "CLEAN"), open_pending, {}, {}},
      {"done", pr("MERGED", "SUCCESS"), open_pending, {}, {k_cannot, "done", ""}},
      {"done", pr("CLOSED", std::nullopt), open_pending, {}, {k_cannot, "done", ""}},
      // green
      {"green", pr("OPEN", "SUCCESS"), open_pending, {}, {k_holds, "green", ""}},
      {"green", pr("OPEN", "PENDING"), open_pending, {}, {}},
      {"green", pr("OPEN", "EXPECTED"), open_pending, {}, {}},
      {"green", pr("OPEN", std::nullopt), open_pending, {}, {}},
      {"green", pr("OPEN", "FAILURE"), open_pending, {}, {k_cannot, "green", "checks FAILURE"}},
      {"green",
       pr("OPEN", "ERROR"),
       open_pending,
       {{"lint", "", ""}, {"unit", "", ""}},
       {k_cannot, "green", "failed: lint, unit"}},
      {"green", pr("MERGED", "PENDING"), open_pending, {}, {k_cannot, "green", ""}},
      {"green", pr("MERGED", "SUCCESS"), open_pending, {}, {k_holds, "green", ""}},
      // checks: settled, whatever the result
      {"checks", pr("OPEN", "SUCCESS"), open_pending, {}, {k_holds, "checks", ""}},
      {"checks", pr("OPEN", "FAILURE"), open_pending, {}, {k_holds, "checks", ""}},
      {"checks", pr("OPEN", "ERROR"), open_pending, {}, {k_holds, "checks", ""}},
      {"checks", pr("OPEN", "PENDING"), open_pending, {}, {}},
      {"checks", pr("OPEN", "EXPECTED"), open_pending, {}, {}},
      {"checks", pr("OPEN", std::nullopt), open_pending, {}, {}},
      {"checks", pr("CLOSED", std::nullopt), open_pending, {}, {k_cannot, "checks", ""}},
      // merged, closed
      {"merged", pr("MERGED", std::nullopt), open_pending, {}, {k_holds, "merged", ""}},
      {"merged", pr("CLOSED", std::nullopt), open_pending, {}, {k_cannot, "merged", ""}},
      {"merged", pr("OPEN", "FAILURE"), open_pending, {}, {}},
      {"closed", pr("MERGED", std::nullopt), open_pending, {}, {k_holds, "closed", ""}},
      {"closed", pr("CLOSED", std::nullopt), open_pending, {}, {k_holds, "closed", ""}},
      {"closed", pr("OPEN", "FAILURE", true), open_pending, {}, {}},
      // review: an entry the baseline lacks
      {"review", with_reviews(open_pending, {"ann:APPROVED@1"}), open_pending, {}, {k_holds, "review", ""}},
      {"review",
       with_reviews(open_pending, {"ann:APPROVED@1"}),
       with_reviews(open_pending, {"ann:APPROVED@1"}),
       {},
       {}},
      {"review", with_reviews(open_pending, {}), with_reviews(open_pending, {"ann:APPROVED@1"}), {}, {}},
      {"review", pr("CLOSED", std::nullopt), open_pending, {}, {k_cannot, "review", ""}},
      // change: the comparison view only
      {"change", pr("OPEN", "SUCCESS"), open_pending, {}, {k_holds, "change", ""}},
      {"change", pr("OPEN", "PENDING", true), open_pending, {}, {k_holds, "change", ""}},
      {"change", open_pending, open_pending, {}, {}},
      {"change", pr("MERGED", "PENDING"), pr("MERGED", "PENDING"), {}, {}},
      // the order written decides
      {"merged,done", pr("MERGED", "SUCCESS"), open_pending, {}, {k_holds, "merged", ""}},
      {"done,merged", pr("MERGED", "SUCCESS"), open_pending, {}, {k_cannot, "done", ""}},
      {"change,green", pr("OPEN", "FAILURE"), open_pending, {}, {k_holds, "change", ""}},
      {"closed,green", pr("OPEN", "FAILURE"), open_pending, {}, {k_cannot, "green", "checks FAILURE"}},
  };
  for (const Case& c : cases) {
    // The failing names travel in the record beside the summary, not inside it.
    PrRecord record{"acme/web#12", 0, c.now, c.failing, std::nullopt};
    EXPECT_EQ(decide_pr(split_conditions(c.until), record, c.baseline, merge_states), c.expected)
        << c.until << " on " << c.now.state.value_or("-") << " checks " << c.now.checks.value_or("-");
  }
  // Fields outside the comparison view are no change.
  Summary retitled = open_pending;
  // Title and mergeable may change often without concerning anyone who waits, so a difference in
  // them alone must leave the verdict at its default.
  retitled.title = "new title";
  retitled.mergeable = "CONFLICTING";
  EXPECT_EQ(decide_pr({"change"}, PrRecord{"acme/web#12", 0, retitled, {}, std::nullopt}, open_pending, merge_states),
            Verdict{});
}

// Without a conclusion the run is still in progress. The status is worked out from conclusion
// before the value is moved away; this order is guaranteed only because the elements of a braced
// list are evaluated from left to right.
vantle::Run run(const char* name, std::optional<std::string> conclusion, bool not_started = false) {
  return vantle::Run{name,         "push",     conclusion ? "COMPLETED" : "IN_PROGRESS", std::move(conclusion),
                     std::nullopt, not_started};
}

// The oid is fixed, so two results differ only in their runs and environments, which is what the
// change rows compare.
CommitSummary commit(std::vector<vantle::Run> runs, std::map<std::string, Env> envs = {}) {
  CommitSummary facts;
  facts.oid = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
  facts.runs = std::move(runs);
  facts.envs = std::move(envs);
  return facts;
}

// Leaving out live means it is unknown, so such a row can hold only through the commit's own
// deployment state.
Env deployed(std::optional<std::string> this_state, std::optional<bool> live = std::nullopt) {
  Env env;
  env.this_state = std::move(this_state);
  env.live = live;
  return env;
}

// Runs the rules for single conditions through decide_commit, adding the condition's name to the
// verdict and the order of a comma-separated list.
TEST(DecideCommit, ConditionsTimesRecordStates) {
  const std::string never = "never ran on this commit (cancelled before it started, usually replaced by a newer "
                            "run): e2e; wait on the newer commit, or use --until deployed";
  const CommitSummary green = commit({run("unit", "SUCCESS")});
  const CommitSummary failed = commit({run("unit", "SUCCESS"), run("lint", "FAILURE")});
  const CommitSummary pending = commit({run("unit", "SUCCESS"), run("build", std::nullopt)});
  // Has no failed run, only one that never started, so green ends with the long note and not with
  // a list of failures.
  const CommitSummary cancelled = commit({run("unit", "SUCCESS"), run("e2e", "CANCELLED", true)});
  // Serves as the baseline of most rows, and also as current facts to show that an empty record
  // keeps a wait going.
  const CommitSummary none = commit({});
  struct Case {
    const char* until;
    CommitSummary facts;
    CommitSummary baseline;
    const char* env;
    Verdict expected;
  };
  // The last three rows use the same failed facts. With checks first the wait succeeds, with green
  // first it cannot; deployed has nothing recorded, stays undecided, and leaves the verdict to
  // green. In the change row that holds, the baseline has a build run that the current facts lack.
  const std::vector<Case> cases = {
      {"checks", green, none, "production", {k_holds, "checks", ""}},
      {"checks", failed, none, "production", {k_holds, "checks", ""}},
      {"checks", pending, none, "production", {}},
      {"checks", none, none, "production", {}},
      {"green", green, none, "production", {k_holds, "green", ""}},
      {"green", failed, none, "production", {k_cannot, "green", "failed: lint"}},
      {"green", pending, none, "production", {}},
      {"green", cancelled, none, "production", {k_cannot, "green", never}},
      {"deployed", commit({}, {{"Production", deployed("SUCCESS")}}), none, "prd", {k_holds, "deployed", ""}},
      {"deployed",
       commit({}, {{"production", deployed(std::nullopt, true)}}),
       none,
       "production",
       {k_holds, "deployed", ""}},
      {"deployed",
       commit({}, {{"production", deployed("FAILURE", false)}}),
       none,
       "production",
       {k_cannot, "deployed", "the production deployment of this commit FAILURE"}},
      {"deployed", commit({}, {{"production", deployed("IN_PROGRESS")}}), none, "production", {}},
      {"deployed", commit({}, {{"staging", deployed("SUCCESS")}}), none, "production", {}},
      {"deployed", commit({}, {{"staging", deployed("SUCCESS")}}), none, "any", {k_holds, "deployed", ""}},
      {"change", green, green, "production", {}},
      {"change", green, pending, "production", {k_holds, "change", ""}},
      // the order written decides
      {"deployed,green", failed, none, "production", {k_cannot, "green", "failed: lint"}},
      {"checks,green", failed, none, "production", {k_holds, "checks", ""}},
      {"green,checks", failed, none, "production", {k_cannot, "green", "failed: lint"}},
  };
  for (const Case& c : cases) {
    // The empty last argument means no filter, so every run counts.
    EXPECT_EQ(decide_commit(split_conditions(c.until), c.facts, c.baseline, c.env, std::nullopt), c.expected)
        << c.until << " --env " << c.env;
  }
  // A status context named for the environment counts as well.
  CommitSummary by_status = none;
  // The status is recorded under staging while the wait asks for stage, so the match goes through
  // the aliases, and the reason quotes the context as it was recorded.
  by_status.statuses = {CommitStatus{"deploy / staging", "ERROR", std::nullopt}};
  EXPECT_EQ(decide_commit({"deployed"}, by_status, none, "stage", std::nullopt),
            (Verdict{k_cannot, "deployed", "status deploy / staging=ERROR"}));
}

// There is always one piece more than there are commas: ",," gives three, and an empty text gives
// one empty piece, not an empty list. Code that uses the result must expect empty names.
TEST(SplitConditions, PiecesAreTrimmedAndEmptyOnesKept) {
  EXPECT_EQ(split_conditions(" green , done "), (std::vector<std::string>{"green", "done"}));
  EXPECT_EQ(split_conditions("green,"), (std::vector<std::string>{"green", ""}));
  EXPECT_EQ(split_conditions(""), (std::vector<std::string>{""}));
  EXPECT_EQ(split_conditions(",,"), (std::vector<std::string>{"", "", ""}));
}

// The health facts that end a running wait, handed in as daemon.json's
// content: a daemon that polls keeps the wait going, a dead one gets time to
// restart, a vanished status file ends it at once.
TEST(WaitHealthJudge, DaemonStatesEndTheWaitOrNot) {
  // The judge is handed the time instead of reading a clock, so later looks need no sleeping.
  constexpr double k_now = 1'700'000'000;
  struct Case {
    const char* what;
    Json daemon;
    // The second look gets the same daemon content with only the time moved on, so a different
    // answer can come from elapsed time alone.
    double later; // seconds after the first look, for a second look
    bool first_ends;
    bool second_ends;
  };
  // The same success, 400 seconds old, ends the wait by default but not with 300 as the interval,
  // where even 430 seconds at the second look is within the window. A killed daemon is still
  // forgiven 30 seconds after the first look and no longer at 50. The empty object stands for a
  // missing status file and gets no such grace.
  const std::vector<Case> cases = {
      {"polling", test::live_daemon(k_now - 10), 30, false, false},
      {"last success too old", test::live_daemon(k_now - 400), 30, true, true},
      {"long interval widens the window", test::live_daemon(k_now - 400, 300), 30, false, false},
      {"no daemon.json", Json::object(), 30, true, true},
      {"killed a moment ago: restart grace", test::dead_daemon(k_now - 10), 30, false, false},
      {"killed and not back after the grace", test::dead_daemon(k_now - 10), 50, false, true},
  };
  for (const Case& c : cases) {
    // One judge serves both looks of a row, so whatever it keeps from the first counts in the
    // second; a new one for each row stops a grace period from carrying over.
    WaitHealth health;
    const std::optional<std::string> first = health.judge(parse_daemon_status(c.daemon), k_now);
    EXPECT_EQ(first.has_value(), c.first_ends) << c.what;
    const std::optional<std::string> second = health.judge(parse_daemon_status(c.daemon), k_now + c.later);
    EXPECT_EQ(second.has_value(), c.second_ends) << c.what;
    if (second) {
      // Searching backwards from position 0 can match only at the very start, so this tests for a
      // prefix; the rest of the message may vary with the cause.
      EXPECT_EQ(second->rfind("vantle daemon stopped polling while waiting", 0), 0u) << c.what << ": " << *second;
    }
  }
}

} // namespace
} // namespace vantle
