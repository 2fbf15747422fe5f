// Required checks and the merge queue: PR states x conditions -> the
// decision, its reason and the summary line; what to do after red; the
// readiness of `list --ready`.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/summary_rules.h"
#include "wait/pr_conditions.h"
#include "wait/pr_display.h"

namespace vantle {
namespace {

constexpr Decision k_holds = Decision::holds;
constexpr Decision k_cannot = Decision::unreachable;
constexpr Decision k_wait = Decision::undecided;

// The merge state and head are fixed, so the expected lines share " merge=BLOCKED" and "
// head=3f2a9c1b0d"; review stays unset and prints as "none". Leaving out `required` means no
// verdict was read, which is a different input from the string "NONE".
Summary pr(const char* state, std::optional<std::string> checks, std::optional<std::string> required = {}) {
  Summary s;
  s.state = state;
  s.checks = std::move(checks);
  s.required = std::move(required);
  s.merge_state = "BLOCKED";
  s.head = "3f2a9c1b0d";
  return s;
}

// `estimated` is in seconds and printed in minutes: 700 gives "about 12 min", 60 gives 1 and 0
// still prints "about 0 min". Without a value the phrase is dropped. The fixed timestamp fills the
// last field of the entry and appears in no expected line.
Summary queued(Summary s, const char* state, std::int64_t position, std::optional<std::int64_t> estimated) {
  s.merge_queue = MergeQueueEntry{state, position, estimated, "2024-05-01T10:00:00Z"};
  return s;
}

// The PR keeps its own state, OPEN in the rows below, and merely remembers the queue state it had
// last. Under `merged` that state becomes the reason, while the summary line says just "(removed
// from the merge queue)".
Summary left(Summary s, const char* last_state) {
  s.left_merge_queue = last_state;
  return s;
}

// `required` has three values: true, false, or empty when it is not known whether the check is
// required.
Failing failed(const char* name, std::optional<bool> required) {
  Failing f{name, "FAILURE", "https://ci/" + std::string(name)};
  f.required = required;
  return f;
}

const std::vector<Failing> k_lint_optional = {failed("lint", false)};
// The order matters: summary lines list both as "lint, test", while the reason under `required`
// filters out the optional one and names "test" alone.
const std::vector<Failing> k_test_required = {failed("lint", false), failed("test", true)};

TEST(RequiredAndQueue, StatesTimesConditionsGiveTheLineAndTheDecision) {
  // The line is split in two because the queue text goes between the merge state and the head.
  const std::string head = " review=none merge=BLOCKED";
  const std::string tail = " head=3f2a9c1b0d";
  struct Case {
    const char* name;
    const char* until;
    Summary s;
    std::vector<Failing> failing;
    Decision decision;
    // Empty when the condition holds or is still undecided, and also for the closed PR, which is
    // unreachable without a reason.
    std::string reason;
    // "(required: X)" is expected where the verdict adds something to the rollup. FAILURE with
    // SUCCESS shows it; FAILURE with FAILURE, a verdict of NONE or no verdict leaves it out, and
    // UNKNOWN is printed in lower case.
    std::string line;
  };
  // Rows come in groups that change one input. The first two hold the same PR, red overall with
  // its required checks passed: `required` holds, `green` is unreachable and its reason points to
  // `--until required`. With a verdict of NONE or none at all, `required` follows the rollup
  // instead: SUCCESS holds, FAILURE is unreachable, PENDING waits. UNKNOWN with a red rollup is
  // unreachable too, and the reason says the verdict is unknown.
  const std::vector<Case> cases = {
      {"optional failed, required passed: required holds", "required", pr("OPEN", "FAILURE", "SUCCESS"),
       k_lint_optional, k_holds, "", "a/b#1 OPEN checks=FAILURE (required: SUCCESS)" + head + tail + " failing: lint"},
      {"optional failed, required passed: green says so", "green", pr("OPEN", "FAILURE", "SUCCESS"), k_lint_optional,
       k_cannot, "failed: lint, not required; the required checks passed: --until required",
       "a/b#1 OPEN checks=FAILURE (required: SUCCESS)" + head + tail + " failing: lint"},
      {"a required check failed", "required", pr("OPEN", "FAILURE", "FAILURE"), k_test_required, k_cannot,
       "required failed: test", "a/b#1 OPEN checks=FAILURE" + head + tail + " failing: lint, test"},
      {"a required check failed: green as before", "green", pr("OPEN", "FAILURE", "FAILURE"), k_test_required, k_cannot,
       "failed: lint, test", "a/b#1 OPEN checks=FAILURE" + head + tail + " failing: lint, test"},
      {"required pending, optional failed: keep waiting", "required", pr("OPEN", "FAILURE", "PENDING"), k_lint_optional,
       k_wait, "", "a/b#1 OPEN checks=FAILURE (required: PENDING)" + head + tail + " failing: lint"},
      {"required passed, optional pending",
       "required",
       pr("OPEN", "PENDING", "SUCCESS"),
       {},
       k_holds,
       "",
       "a/b#1 OPEN checks=PENDING (required: SUCCESS)" + head + tail},
      {"required passed, optional pending: green waits",
       "green",
       pr("OPEN", "PENDING", "SUCCESS"),
       {},
       k_wait,
       "",
       "a/b#1 OPEN checks=PENDING (required: SUCCESS)" + head + tail},
      {"none required, green",
       "required",
       pr("OPEN", "SUCCESS", "NONE"),
       {},
       k_holds,
       "",
       "a/b#1 OPEN checks=SUCCESS" + head + tail},
      {"none required, failed", "required", pr("OPEN", "FAILURE", "NONE"), k_lint_optional, k_cannot, "failed: lint",
       "a/b#1 OPEN checks=FAILURE" + head + tail + " failing: lint"},
      {"none required, pending",
       "required",
       pr("OPEN", "PENDING", "NONE"),
       {},
       k_wait,
       "",
       "a/b#1 OPEN checks=PENDING" + head + tail},
      {"a green rollup without a verdict read",
       "required",
       pr("OPEN", "SUCCESS"),
       {},
       k_holds,
       "",
       "a/b#1 OPEN checks=SUCCESS" + head + tail},
      {"a server that cannot tell", "required", pr("OPEN", "FAILURE", "UNKNOWN"), k_lint_optional, k_cannot,
       "failed: lint; required: unknown",
       "a/b#1 OPEN checks=FAILURE (required: unknown)" + head + tail + " failing: lint"},
      {"closed", "required", pr("CLOSED", "PENDING"), {}, k_cannot, "", "a/b#1 CLOSED checks=PENDING" + head + tail},
      // the merge queue
      {"queued third",
       "merged",
       queued(pr("OPEN", "SUCCESS"), "QUEUED", 3, 700),
       {},
       k_wait,
       "",
       "a/b#1 OPEN checks=SUCCESS" + head + " queued 3rd, about 12 min" + tail},
      {"queued first, checks of the group running",
       "merged",
       queued(pr("OPEN", "SUCCESS"), "AWAITING_CHECKS", 1, {}),
       {},
       k_wait,
       "",
       "a/b#1 OPEN checks=SUCCESS" + head + " queued 1st (AWAITING_CHECKS)" + tail},
      {"the entry turned unmergeable",
       "merged",
       queued(pr("OPEN", "SUCCESS"), "UNMERGEABLE", 2, 60),
       {},
       k_cannot,
       "removed from the merge queue: UNMERGEABLE",
       "a/b#1 OPEN checks=SUCCESS" + head + " queued 2nd, about 1 min (UNMERGEABLE)" + tail},
      {"dropped out of the queue",
       "merged",
       left(pr("OPEN", "SUCCESS"), "AWAITING_CHECKS"),
       {},
       k_cannot,
       "removed from the merge queue: AWAITING_CHECKS",
       "a/b#1 OPEN checks=SUCCESS" + head + " (removed from the merge queue)" + tail},
      {"merged by the queue",
       "merged",
       pr("MERGED", "SUCCESS"),
       {},
       k_holds,
       "",
       "a/b#1 MERGED checks=SUCCESS" + head + tail},
      {"dropped out: closed still waits",
       "closed",
       left(pr("OPEN", "SUCCESS"), "UNMERGEABLE"),
       {},
       k_wait,
       "",
       "a/b#1 OPEN checks=SUCCESS" + head + " (removed from the merge queue)" + tail},
      {"eleventh, twelfth, thirteenth",
       "merged",
       queued(pr("OPEN", "SUCCESS"), "QUEUED", 12, {}),
       {},
       k_wait,
       "",
       "a/b#1 OPEN checks=SUCCESS" + head + " queued 12th" + tail},
      {"twenty-first",
       "merged",
       queued(pr("OPEN", "SUCCESS"), "QUEUED", 21, 0),
       {},
       k_wait,
       "",
       "a/b#1 OPEN checks=SUCCESS" + head + " queued 21st, about 0 min" + tail},
  };
  for (const Case& c : cases) {
    // The expectations below don't stop the loop, so the trace tells which row a failure belongs
    // to.
    SCOPED_TRACE(c.name);
    PrRecord record;
    record.ref = "a/b#1";
    record.summary = c.s;
    record.failing = c.failing;
    // The summary is passed both inside the record and on its own, and the two must agree; the
    // failing checks come in through the record. The PRs are all BLOCKED while the accepted merge
    // state is CLEAN, so the rows that hold also show that `required` and `merged` don't depend on
    // it.
    const Verdict verdict = decide_pr({c.until}, record, c.s, {"CLEAN"});
    EXPECT_EQ(verdict.decision, c.decision);
    EXPECT_EQ(verdict.reason, c.reason);
    // The line takes no condition, which is why rows that differ only in `until` expect the same
    // text.
    EXPECT_EQ(pr_summary_line("a/b#1", c.s, c.failing), c.line);
  }
}

TEST(RequiredAndQueue, ListReadyCountsTheRequiredChecks) {
  // Everything but the checks is set to pass: open, approved at the head, CLEAN and not a draft. A
  // false result below therefore comes from the checks, unless the line changes something else.
  const auto ready = [](std::optional<std::string> checks, std::optional<std::string> required) {
    Summary s;
    s.state = "OPEN";
    s.review = "APPROVED";
    s.approved_head = true;
    s.merge_state = "CLEAN";
    s.checks = std::move(checks);
    s.required = std::move(required);
    return s;
  };
  const std::vector<std::string> merge_states = {"CLEAN"};
  EXPECT_TRUE(ready_by_required(ready("FAILURE", "SUCCESS"), merge_states));
  // With no verdict read, the rollup decides, and here it is green.
  EXPECT_TRUE(ready_by_required(ready("SUCCESS", std::nullopt), merge_states));
  EXPECT_FALSE(ready_by_required(ready("FAILURE", "FAILURE"), merge_states));
  // NONE doesn't excuse a red rollup: with no required checks, the failure of an optional one
  // still counts.
  EXPECT_FALSE(ready_by_required(ready("FAILURE", "NONE"), merge_states));
  EXPECT_FALSE(ready_by_required(ready("FAILURE", "UNKNOWN"), merge_states));
  EXPECT_FALSE(ready_by_required(ready("PENDING", "PENDING"), merge_states));
  // Same checks as the first expectation, but an empty list accepts no merge state, not even
  // CLEAN.
  EXPECT_FALSE(ready_by_required(ready("FAILURE", "SUCCESS"), {}));
  // These values were ready above, so the draft flag alone turns the result.
  Summary draft = ready("FAILURE", "SUCCESS");
  draft.draft = true;
  EXPECT_FALSE(ready_by_required(draft, merge_states));
}

TEST(RequiredAndQueue, AfterRedNamesTheAnnotationAndTheRerunCommand) {
  Failing test = failed("test", true);
  test.title = "2 tests failed";
  test.summary = "FAIL src/a_test.cc";
  // The second message holds a backslash and "x1b" as plain text, not an escape byte, and must
  // come out unchanged rather than escaped twice.
  test.annotations = {{"FAILURE", "src/a_test.cc:12", "expected 3, got 4"}, {"WARNING", "src/b.cc", "unused \\x1b"}};
  test.run_id = 4242;
  // With no title, summary or annotations, lint and deploy get no detail lines and contribute just
  // their run ids.
  Failing lint = failed("lint", false);
  lint.run_id = 4242; // the same run: one re-run line
  Failing other = failed("deploy", true);
  other.run_id = 77;
  // Details come first, annotations indented below their check, then the re-run commands in order
  // of first appearance: 4242, shared by test and lint, once, then 77.
  EXPECT_EQ(
      failure_details({test, lint, other}),
      (std::vector<std::string>{"  test: 2 tests failed - FAIL src/a_test.cc",
                                "    FAILURE src/a_test.cc:12: expected 3, got 4", "    WARNING src/b.cc: unused \\x1b",
                                "  re-run: gh run rerun 4242 --failed", "  re-run: gh run rerun 77 --failed"}));
  // A name from GitHub cannot move the cursor.
  Failing hostile = failed("x\x1b[2J", true);
  // The title is needed for the name to be printed at all, as a check with nothing read gives no
  // line.
  hostile.title = "t";
  // The single escape byte becomes the four visible characters \x1b; the rest of the name is kept.
  EXPECT_EQ(failure_details({hostile}).at(0), "  x\\x1b[2J: t");
  // Nothing read: nothing to show.
  EXPECT_TRUE(failure_details(k_test_required).empty());
}

} // namespace
} // namespace vantle
