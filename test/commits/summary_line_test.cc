#include "commits/summary_line.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vantle {
namespace {

const std::string k_oid = "3f2a9c1b0d3f2a9c1b0d3f2a9c1b0d3f2a9c1b0d";
const std::string k_other = "abcdef0123456789abcdef0123456789abcdef01";

Run run(const std::string& name, std::optional<std::string> status, std::optional<std::string> conclusion,
        bool not_started = false) {
  return Run{name, "pull_request", std::move(status), std::move(conclusion), std::nullopt, not_started};
}

CommitSummary facts_with(std::vector<vantle::Run> runs, std::vector<CommitStatus> statuses = {}) {
  CommitSummary facts;
  facts.oid = k_oid;
  facts.runs = std::move(runs);
  facts.statuses = std::move(statuses);
  return facts;
}

TEST(CommitSummaryLine, NothingKnownGivesThreeParts) {
  EXPECT_EQ(commit_summary_line("acme/web@3f2a9c1", facts_with({}), std::nullopt),
            "acme/web@3f2a9c1 (3f2a9c1b0d)  checks=none yet  deploys: none recorded for this commit");
}

// More check suites than were read: every run read passed, yet the checks
// stay pending, and the line says why.
TEST(CommitSummaryLine, SuitesNotAllReadAreNamedAfterTheChecks) {
  CommitSummary facts = facts_with({run("build", "COMPLETED", "SUCCESS")});
  facts.truncated = true;
  EXPECT_EQ(commit_summary_line("L", facts, std::nullopt),
            "L (3f2a9c1b0d)  checks=PENDING  checks: more than 500 suites, not all read  runs: build=SUCCESS  "
            "deploys: none recorded for this commit");
  facts.truncated = false;
  EXPECT_EQ(commit_summary_line("L", facts, std::nullopt),
            "L (3f2a9c1b0d)  checks=SUCCESS  runs: build=SUCCESS  deploys: none recorded for this commit");
}

TEST(CommitSummaryLine, RunsPartShowsEightAndCountsTheRest) {
  std::vector<vantle::Run> runs;
  for (int i = 1; i <= 10; ++i) {
    runs.push_back(run(fmt::format("job{}", i), "COMPLETED", "SUCCESS"));
  }
  runs[1].conclusion = std::nullopt;
  runs[1].status = "IN_PROGRESS";
  runs[2].conclusion = "";
  runs[2].status = "";
  runs[3].conclusion = std::nullopt;
  runs[3].status = std::nullopt;
  EXPECT_EQ(commit_summary_line("L", facts_with(runs), std::nullopt),
            "L (3f2a9c1b0d)  checks=PENDING  runs: job1=SUCCESS, job2=IN_PROGRESS, job3=, job4=None, job5=SUCCESS, "
            "job6=SUCCESS, job7=SUCCESS, job8=SUCCESS (+2)  deploys: none recorded for this commit");
  runs.resize(8);
  EXPECT_EQ(commit_summary_line("L", facts_with(runs), std::nullopt).find("(+"), std::string::npos);
}

TEST(CommitSummaryLine, FailingShowsSixAndNeverRanListsUnstartedNames) {
  std::vector<vantle::Run> runs;
  for (char c = 'g'; c >= 'a'; --c) {
    runs.push_back(run(std::string(1, c), "COMPLETED", "FAILURE"));
  }
  runs.push_back(run("zeta", "COMPLETED", "CANCELLED", true));
  runs.push_back(run("beta", "COMPLETED", "CANCELLED", true));
  runs.push_back(run("beta", "COMPLETED", "CANCELLED", true));
  // Started elsewhere on this commit under the same name: not "never ran".
  runs.push_back(run("g", "COMPLETED", "CANCELLED", true));
  const std::string line = commit_summary_line("L", facts_with(runs), std::nullopt);
  EXPECT_NE(line.find("  failing: g, f, e, d, c, b  never ran here: beta, zeta  deploys:"), std::string::npos) << line;
  EXPECT_NE(line.find("zeta=NOT STARTED"), std::string::npos) << line;
  EXPECT_EQ(never_ran(facts_with(runs), std::nullopt), (std::vector<std::string>{"beta", "zeta"}));

  std::vector<vantle::Run> unstarted;
  for (char c = 'a'; c <= 'h'; ++c) {
    unstarted.push_back(run(std::string(1, c), "COMPLETED", "CANCELLED", true));
  }
  EXPECT_NE(commit_summary_line("L", facts_with(unstarted), std::nullopt).find("checks=none yet  runs: a=NOT STARTED"),
            std::string::npos);
  EXPECT_NE(commit_summary_line("L", facts_with(unstarted), std::nullopt).find("never ran here: a, b, c, d, e, f  "),
            std::string::npos);
}

TEST(CommitSummaryLine, DeployForms) {
  CommitSummary facts = facts_with({});
  Env own_success;
  own_success.this_state = "SUCCESS";
  own_success.live = false;
  Env live_via;
  live_via.this_state = "FAILURE";
  live_via.live = true;
  live_via.last_success = LastSuccess{k_other, "t"};
  Env not_yet;
  not_yet.live = false;
  Env unknown;
  Env in_progress;
  in_progress.this_state = "IN_PROGRESS";
  Env live_without_own;
  live_without_own.live = true;
  live_without_own.last_success = LastSuccess{k_other, "t"};
  Env live_without_sha;
  live_without_sha.live = true;
  facts.envs = {{"b-own", own_success},       {"c-via", live_via},     {"d-not", not_yet},
                {"e-unk", unknown},           {"f-prog", in_progress}, {"a-through", live_without_own},
                {"g-nosha", live_without_sha}};
  EXPECT_EQ(commit_summary_line("L", facts, std::nullopt),
            "L (3f2a9c1b0d)  checks=none yet  deploys: a-through=live via abcdef01, b-own=live, "
            "c-via=live via abcdef01, d-not=not yet, f-prog=IN_PROGRESS, g-nosha=live via ");

  CommitSummary only_unknown = facts_with({});
  only_unknown.envs = {{"production", unknown}};
  EXPECT_EQ(commit_summary_line("L", only_unknown, std::nullopt),
            "L (3f2a9c1b0d)  checks=none yet  deploys: none recorded for this commit");
}

TEST(CommitSummaryLine, FilterNarrowsEverythingButDeploys) {
  CommitSummary facts =
      facts_with({run("Deploy Web", "COMPLETED", "FAILURE"), run("unit", "COMPLETED", "FAILURE"),
                  run("deploy-api", "COMPLETED", "CANCELLED", true), run("lint", "COMPLETED", "CANCELLED", true)},
                 {CommitStatus{"deploy/netlify", "ERROR", {}}, CommitStatus{"ci", "ERROR", {}}});
  Env production;
  production.this_state = "SUCCESS";
  facts.envs["production"] = production;
  EXPECT_EQ(commit_summary_line("L", facts, "DEPLOY"),
            "L (3f2a9c1b0d)  checks=FAILURE  runs: Deploy Web=FAILURE, deploy-api=NOT STARTED  "
            "failing: Deploy Web, deploy/netlify  never ran here: deploy-api  deploys: production=live");
  EXPECT_EQ(commit_summary_line("L", facts, "nothing-matches"),
            "L (3f2a9c1b0d)  checks=none yet  deploys: production=live");
  EXPECT_EQ(never_ran(facts, std::nullopt), (std::vector<std::string>{"deploy-api", "lint"}));
}

} // namespace
} // namespace vantle
