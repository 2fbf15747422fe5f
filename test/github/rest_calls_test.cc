// compare_commits and workflow_run against the fake GitHub.
#include <gtest/gtest.h>

#include "github/client_fixture.h"
#include "support/temp.h"

namespace vantle::test {
namespace {

using RestCalls = ClientTest;

TEST_F(RestCalls, CompareIsTrueWhenTheHeadContainsTheBase) {
  const std::vector<std::pair<Json, bool>> cases = {
      {"ahead", true},  {"identical", true},         {"behind", false},           {"diverged", false},
      {"AHEAD", false}, {Json{{"other", 1}}, false}, {Json{{"status", 1}}, false}};
  for (const auto& [status, contained] : cases) {
    fake.set_scenario(Json{{"compare", {{"acme/web:b1...h1", status}}}});
    ApiResult<bool> answer = client->compare_commits("acme", "web", "b1", "h1", "tok");
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(*answer, contained) << status;
  }
  EXPECT_EQ(fake.requests().back().path, "/repos/acme/web/compare/b1...h1");
  EXPECT_EQ(fake.requests().back().method, "GET");
}

TEST_F(RestCalls, FailuresCarryTheLabelAndAreNeverTransient) {
  ApiResult<bool> compared = client->compare_commits("acme", "web", "b1", "h1", "tok");
  ASSERT_FALSE(compared.ok());
  EXPECT_EQ(compared.error().message,
            R"(compare HTTP 404: {"message":"Not Found","documentation_url":"https://docs.github.com/rest"})");
  EXPECT_FALSE(compared.error().transient);
  fake.fail(FailRule{.match = FailRule::Match::rest, .times = 1, .status = 502, .body = "bad gateway"});
  ApiResult<WorkflowRun> run = client->workflow_run("acme", "web", "42", "tok");
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().message, "run HTTP 502: bad gateway");
  EXPECT_FALSE(run.error().transient);
}

TEST_F(RestCalls, WorkflowRunReadsStatusAndConclusionInUpperCase) {
  struct Case {
    Json answer;
    std::string status;
    std::optional<std::string> conclusion;
  };
  const std::vector<Case> cases = {
      {{{"status", "completed"}, {"conclusion", "success"}}, "COMPLETED", "SUCCESS"},
      {{{"status", "in_progress"}, {"conclusion", nullptr}}, "IN_PROGRESS", std::nullopt},
      {{{"status", "completed"}, {"conclusion", "startup_failure"}}, "COMPLETED", "STARTUP_FAILURE"},
      {{{"status", "queued"}, {"conclusion", ""}}, "QUEUED", std::nullopt},
      {{{"status", 3}, {"conclusion", 4}}, "", std::nullopt},
      {Json::object(), "", std::nullopt}};
  for (const Case& c : cases) {
    fake.set_scenario(Json{{"runs", {{"acme/web#987", c.answer}}}});
    ApiResult<WorkflowRun> run = client->workflow_run("acme", "web", "987", "tok");
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_EQ(run->status, c.status) << c.answer;
    EXPECT_EQ(run->conclusion, c.conclusion) << c.answer;
  }
  EXPECT_EQ(fake.requests().back().path, "/repos/acme/web/actions/runs/987");
}

TEST_F(RestCalls, InsertedPathSegmentsArePercentEncoded) {
  fake.set_scenario(Json{{"compare", {{"../we b:a\"b...~x.y_z-1", "ahead"}}}});
  ApiResult<bool> compared = client->compare_commits("..", "we b", "a\"b", "~x.y_z-1", "tok");
  ASSERT_TRUE(compared.ok()) << compared.error().message;
  EXPECT_TRUE(*compared);
  // A slash or a query cannot reach the server as such either.
  (void)client->workflow_run(".", "a/b", "1?x#y", "tok");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/repos/%2E%2E/we%20b/compare/a%22b...~x.y_z-1");
  EXPECT_EQ(requests[1].path, "/repos/%2E/a%2Fb/actions/runs/1%3Fx%23y");
}

// GitHub's own example answers (test/data/github, from @octokit/openapi),
// served whole: the reads find their members among everything else GitHub
// sends, and every call names the REST API version it was checked against.
Json github_example(const char* file) {
  return Json::parse(read_file(std::string(VANTLE_TEST_DATA) + "/github/" + file));
}

TEST_F(RestCalls, GitHubsExampleCompareBodyIsRead) {
  Json body = github_example("compare-commits.json");
  ASSERT_EQ(body["status"], "behind"); // as GitHub's example has it
  for (const auto& [status, contained] : std::vector<std::pair<std::string, bool>>{
           {"behind", false}, {"ahead", true}, {"identical", true}, {"diverged", false}}) {
    body["status"] = status;
    fake.set_scenario(Json{{"compare", {{"octo-org/octo-repo:main...topic", body}}}});
    ApiResult<bool> answer = client->compare_commits("octo-org", "octo-repo", "main", "topic", "tok");
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(*answer, contained) << status;
  }
  EXPECT_EQ(fake.requests().back().header("X-GitHub-Api-Version"), "2022-11-28");
}

TEST_F(RestCalls, GitHubsExampleWorkflowRunBodyIsRead) {
  Json body = github_example("workflow-run.json");
  const std::string id = to_compact(body["id"]);
  fake.set_scenario(Json{{"runs", {{"octo-org/octo-repo#" + id, body}}}});
  ApiResult<WorkflowRun> queued = client->workflow_run("octo-org", "octo-repo", id, "tok");
  ASSERT_TRUE(queued.ok()) << queued.error().message;
  EXPECT_EQ(queued->status, "QUEUED"); // GitHub's example: "queued", conclusion null
  EXPECT_EQ(queued->conclusion, std::nullopt);
  body["status"] = "completed";
  body["conclusion"] = "failure";
  fake.set_scenario(Json{{"runs", {{"octo-org/octo-repo#" + id, body}}}});
  ApiResult<WorkflowRun> done = client->workflow_run("octo-org", "octo-repo", id, "tok");
  ASSERT_TRUE(done.ok()) << done.error().message;
  EXPECT_EQ(done->status, "COMPLETED");
  EXPECT_EQ(done->conclusion, "FAILURE");
  EXPECT_EQ(fake.requests().back().path, "/repos/octo-org/octo-repo/actions/runs/" + id);
  EXPECT_EQ(fake.requests().back().header("X-GitHub-Api-Version"), "2022-11-28");
}

} // namespace
} // namespace vantle::test
