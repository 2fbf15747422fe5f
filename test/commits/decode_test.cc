#include "commits/decode.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

const std::string k_oid = "3f2a9c1b0d3f2a9c1b0d3f2a9c1b0d3f2a9c1b0d";

// A commit node with the given check suites, status contexts and
// deployments (JSON texts).
Json node(const std::string& suites, const std::string& contexts = "[]", const std::string& deployments = "[]",
          bool more = false) {
  return Json::parse(R"({"object": {"oid": ")" + k_oid + R"(", "committedDate": "2024-05-01T10:00:00Z",
      "status": {"contexts": )" +
                     contexts + R"(},
      "checkSuites": {"pageInfo": {"hasNextPage": )" +
                     (more ? "true" : "false") + R"(}, "nodes": )" + suites + R"(}},
      "deployments": {"nodes": )" +
                     deployments + "}}");
}

std::string suite(const std::string& status, const std::string& conclusion, int count, const std::string& run,
                  const std::string& slug = "github-actions") {
  return R"({"app": {"slug": ")" + slug + R"("}, "status": )" + status + R"(, "conclusion": )" + conclusion +
         R"(, "checkRuns": {"totalCount": )" + std::to_string(count) + R"(}, "workflowRun": )" + run + "}";
}

std::string workflow(const std::string& event, const std::string& name) {
  return R"({"event": ")" + event + R"(", "url": "https://github.com/a/b/actions/runs/77", "workflow": {"name": ")" +
         name + R"("}})";
}

TEST(DecodeCommit, UnknownCommitIsMissing) {
  EXPECT_FALSE(decode_commit(Json(nullptr)));
  EXPECT_FALSE(decode_commit(Json::parse(R"({"object": null})")));
  EXPECT_FALSE(decode_commit(Json::parse(R"({"object": {"oid": ""}})")));
  EXPECT_FALSE(decode_commit(Json::parse(R"({"object": {"oid": 5}})")));
  std::optional<CommitSummary> bare = decode_commit(Json::parse(R"({"object": {"oid": "abc"}})"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->oid, "abc");
  EXPECT_TRUE(bare->runs.empty() && bare->statuses.empty() && bare->envs.empty() && !bare->truncated);
  EXPECT_EQ(bare->committed, std::nullopt);
}

TEST(DecodeCommit, WhichSuitesBecomeRuns) {
  const std::string suites =
      "[null, " +
      // an app suite that created no check runs, and one that did
      suite("\"COMPLETED\"", "\"SUCCESS\"", 0, "null", "quiet-app") + ", " +
      suite("\"COMPLETED\"", "\"SUCCESS\"", 2, "null", "busy-app") + ", " +
      // a scheduled workflow
      suite("\"COMPLETED\"", "\"FAILURE\"", 3, workflow("schedule", "nightly")) + ", " +
      // cancelled before it started: kept for a PR, dropped when dispatched
      suite("\"COMPLETED\"", "\"CANCELLED\"", 0, workflow("pull_request", "tests")) + ", " +
      suite("\"COMPLETED\"", "\"CANCELLED\"", 0, workflow("workflow_dispatch", "deploy")) + ", " +
      suite("\"COMPLETED\"", "\"CANCELLED\"", 0, workflow("repository_dispatch", "sync")) + ", " +
      // cancelled after it started
      suite("\"COMPLETED\"", "\"CANCELLED\"", 1, workflow("workflow_dispatch", "release")) + ", " +
      // no workflow name and no app slug
      suite("null", "null", 1, R"({"event": "push", "workflow": {"name": ""}})", "") + "]";
  std::optional<CommitSummary> facts = decode_commit(node(suites));
  ASSERT_TRUE(facts);
  const std::string run_url = "https://github.com/a/b/actions/runs/77";
  EXPECT_EQ(facts->runs, (std::vector<vantle::Run>{
                             vantle::Run{"busy-app", std::nullopt, "COMPLETED", "SUCCESS", std::nullopt, false},
                             vantle::Run{"tests", "pull_request", "COMPLETED", "CANCELLED", run_url, true},
                             vantle::Run{"release", "workflow_dispatch", "COMPLETED", "CANCELLED", run_url, false},
                             vantle::Run{"?", "push", std::nullopt, std::nullopt, std::nullopt, false},
                         }));
  EXPECT_EQ(facts->committed, "2024-05-01T10:00:00Z");
  EXPECT_FALSE(facts->truncated);
  EXPECT_TRUE(decode_commit(node("[]", "[]", "[]", true))->truncated);
}

TEST(DecodeCommit, StatusContexts) {
  std::optional<CommitSummary> facts = decode_commit(
      node("[]", R"([{"context": "ci/legacy", "state": "PENDING", "targetUrl": "https://ci"}, null, {"state": 5}])"));
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->statuses, (std::vector<CommitStatus>{
                                 CommitStatus{"ci/legacy", "PENDING", "https://ci"},
                                 CommitStatus{std::nullopt, std::nullopt, std::nullopt},
                             }));
}

TEST(DecodeCommit, DeploymentsGroupedByEnvironment) {
  const std::string deployments = R"([
      {"commitOid": ")" + k_oid + R"(", "environment": "production", "createdAt": "t1",
       "latestStatus": {"state": "SUCCESS", "logUrl": "https://github.com/a/b/actions/runs/901/job/3"}},
      {"commitOid": ")" + k_oid + R"(", "environment": "production", "createdAt": "t2", "latestStatus": null},
      {"commitOid": "other", "environment": "production", "createdAt": "t3",
       "latestStatus": {"state": "SUCCESS", "logUrl": "https://example.com/log"}},
      {"commitOid": "other", "environment": "staging", "createdAt": "t4", "latestStatus": {"state": "FAILURE"}},
      {"commitOid": ")" + k_oid + R"(", "environment": "", "latestStatus": {"state": ""}},
      null
  ])";
  std::optional<CommitSummary> facts = decode_commit(node("[]", "[]", deployments));
  ASSERT_TRUE(facts);
  ASSERT_EQ(facts->envs.size(), 3U);
  const Env& production = facts->envs.at("production");
  using Mine = std::vector<std::pair<std::string, std::optional<std::string>>>;
  EXPECT_EQ(production.mine, (Mine{{"SUCCESS", "901"}, {"PENDING", std::nullopt}}));
  EXPECT_EQ(production.successes, (std::vector<Success>{Success{k_oid, "t1", "901"}, Success{"other", "t3", {}}}));
  // An environment seen only through another commit still gets its entry.
  EXPECT_EQ(facts->envs.at("staging"), Env{});
  EXPECT_EQ(facts->envs.at("?").mine, (Mine{{"PENDING", std::nullopt}}));
  EXPECT_TRUE(facts->envs.at("?").successes.empty());
}

CommitSummary with(std::vector<vantle::Run> runs, std::vector<CommitStatus> statuses = {}, bool truncated = false) {
  CommitSummary facts;
  facts.oid = k_oid;
  facts.runs = std::move(runs);
  facts.statuses = std::move(statuses);
  facts.truncated = truncated;
  return facts;
}

Run run(const std::string& name, std::optional<std::string> status, std::optional<std::string> conclusion,
        bool not_started = false) {
  return Run{name, "push", std::move(status), std::move(conclusion), std::nullopt, not_started};
}

TEST(SummarizeCommit, Verdicts) {
  struct Case {
    const char* what;
    CommitSummary facts;
    std::optional<std::string> filter;
    std::optional<CommitVerdict> verdict;
  };
  const CommitStatus pending{"legacy", "PENDING", {}};
  const CommitStatus expected{"legacy", "EXPECTED", {}};
  const CommitStatus error{"legacy", "ERROR", {}};
  const CommitStatus nameless{std::nullopt, "FAILURE", {}};
  const CommitStatus green{"legacy", "SUCCESS", {}};
  const std::vector<Case> cases = {
      {"nothing at all", with({}), {}, std::nullopt},
      {"all passed",
       with({run("a", "COMPLETED", "SUCCESS"), run("b", "COMPLETED", "SKIPPED"), run("c", "COMPLETED", "NEUTRAL")}),
       {},
       CommitVerdict{"SUCCESS", {}}},
      {"cancelled beside a passed run of its name",
       with({run("ci", "COMPLETED", "CANCELLED"), run("ci", "COMPLETED", "SUCCESS")}),
       {},
       CommitVerdict{"SUCCESS", {}}},
      {"cancelled alone",
       with({run("ci", "COMPLETED", "CANCELLED")}),
       {},
       CommitVerdict{"FAILURE", {"ci (cancelled)"}}},
      {"failed and no conclusion",
       with({run("a", "COMPLETED", "FAILURE"), run("b", "COMPLETED", std::nullopt)}),
       {},
       CommitVerdict{"FAILURE", {"a", "b"}}},
      {"still running",
       with({run("a", "IN_PROGRESS", std::nullopt), run("b", "COMPLETED", "FAILURE")}),
       {},
       CommitVerdict{"PENDING", {"b"}}},
      {"run without status", with({run("a", std::nullopt, "SUCCESS")}), {}, CommitVerdict{"PENDING", {}}},
      {"never started is ignored", with({run("a", "COMPLETED", "CANCELLED", true)}), {}, std::nullopt},
      {"never started beside a green run",
       with({run("a", "COMPLETED", "CANCELLED", true), run("b", "COMPLETED", "SUCCESS")}),
       {},
       CommitVerdict{"SUCCESS", {}}},
      {"status pending", with({}, {pending}), {}, CommitVerdict{"PENDING", {}}},
      {"status expected", with({}, {expected}), {}, CommitVerdict{"PENDING", {}}},
      {"status error", with({}, {error}), {}, CommitVerdict{"FAILURE", {"legacy"}}},
      {"status without a name", with({}, {nameless}), {}, CommitVerdict{"FAILURE", {"?"}}},
      {"runs fail before statuses",
       with({run("z", "COMPLETED", "TIMED_OUT")}, {error, green}),
       {},
       CommitVerdict{"FAILURE", {"z", "legacy"}}},
      {"stale run fails",
       with({run("a", "COMPLETED", "STALE"), run("b", "COMPLETED", "SUCCESS")}),
       {},
       CommitVerdict{"FAILURE", {"a"}}},
      {"truncated", with({run("a", "COMPLETED", "FAILURE")}, {}, true), {}, CommitVerdict{"PENDING", {"a"}}},
      {"filter matching nothing", with({run("build", "COMPLETED", "FAILURE")}, {error}), "deploy", std::nullopt},
      {"filter ignores case",
       with({run("Build Linux", "COMPLETED", "FAILURE"), run("lint", "COMPLETED", "SUCCESS")}, {pending}), "bUILD",
       CommitVerdict{"FAILURE", {"Build Linux"}}},
      {"filter lower-cases Unicode", with({run("ÉTAPE", "COMPLETED", "SUCCESS")}), "étape",
       CommitVerdict{"SUCCESS", {}}},
  };
  for (const Case& c : cases) {
    std::optional<CommitVerdict> got = summarize_commit(c.facts, c.filter);
    ASSERT_EQ(got.has_value(), c.verdict.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(got->checks, c.verdict->checks) << c.what;
      EXPECT_EQ(got->failing, c.verdict->failing) << c.what;
    }
  }
}

TEST(SummarizeCommit, SmallRules) {
  for (const char* passing : {"SUCCESS", "SKIPPED", "NEUTRAL"}) {
    EXPECT_TRUE(conclusion_passed(passing)) << passing;
  }
  for (const char* failing : {"FAILURE", "CANCELLED", "success", "", "TIMED_OUT", "STALE"}) {
    EXPECT_FALSE(conclusion_passed(failing)) << failing;
  }
  // The PR failing list and the commit verdict share the rule: whatever
  // concluded and did not pass failed.
  for (const char* failed : {"FAILURE", "TIMED_OUT", "CANCELLED", "ACTION_REQUIRED", "STARTUP_FAILURE", "STALE"}) {
    EXPECT_TRUE(conclusion_failed(failed)) << failed;
    EXPECT_EQ(summarize_commit(with({run("x", "COMPLETED", failed)}), std::nullopt)->checks, "FAILURE") << failed;
  }
  for (const char* not_failed : {"SUCCESS", "SKIPPED", "NEUTRAL", ""}) {
    EXPECT_FALSE(conclusion_failed(not_failed)) << not_failed;
  }
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> urls = {
      {"https://github.com/a/b/actions/runs/123/job/456", "123"},
      {"https://github.com/a/b/actions/runs/9", "9"},
      {"https://github.com/a/b/actions/runs/", std::nullopt},
      {"https://github.com/a/b/actions/runs/abc", std::nullopt},
      {"https://github.com/a/b/runs/123", std::nullopt},
      {"/actions/runs/x/actions/runs/42", "42"},
      // Digits of other scripts are not a run id.
      {"https://github.com/a/b/actions/runs/\u0661\u0662\u0663", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [url, id] : urls) {
    EXPECT_EQ(run_id_from_url(url), id) << url.value_or("(none)");
  }
}

} // namespace
} // namespace vantle
