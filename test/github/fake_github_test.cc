// The fake GitHub that the client tests rely on: its answers and its
// standalone program.
#include "support/fake_github.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "github/curl_transport.h"
#include "support/fake_github_answers.h"

namespace vantle::test {
namespace {

const Json k_scenario = Json::parse(R"({
  "rate": {"cost": 1, "remaining": 10, "resetAt": "2030-01-01T00:00:00Z"},
  "prs": {"acme/web#12": {"number": 12, "title": "Fix"}},
  "contexts": {"acme/web#12": [{"__typename": "CheckRun", "name": "build", "conclusion": "FAILURE"}]},
  "commits": {"acme/web": [{"oid": "abcdef0123456789abcdef0123456789abcdef01"}]},
  "deployments": {"acme/web": [{"commitOid": "abcdef0123456789abcdef0123456789abcdef01", "environment": "prod"}]}
})");

Json ask(const Json& scenario, const std::string& query, const Json& variables = Json::object()) {
  const FakeAnswer answer = answer_graphql(scenario, Json{{"query", query}, {"variables", variables}}.dump());
  EXPECT_EQ(answer.status, 200);
  return Json::parse(answer.body);
}

TEST(FakeGitHubAnswers, PrAliases) {
  const Json answer = ask(
      k_scenario, "query { rateLimit { cost remaining resetAt }\n"
                  "p0: repository(owner: \"ACME\", name: \"web\") { pullRequest(number: 12) { \n  number\n } }\n"
                  "p1: repository(owner: \"acme\", name: \"web\") { pullRequest(number: 13) { \n  number\n } }\n"
                  "p2: repository(owner: \"gone\", name: \"x\\\"y\") { pullRequest(number: 1) { \n  number\n } }\n}");
  EXPECT_EQ(answer["data"]["rateLimit"], k_scenario["rate"]);
  EXPECT_EQ(answer["data"]["p0"]["pullRequest"]["title"], "Fix");
  EXPECT_TRUE(answer["data"]["p1"]["pullRequest"].is_null());
  EXPECT_TRUE(answer["data"]["p2"].is_null());
  ASSERT_EQ(answer["errors"].size(), 2u);
  EXPECT_EQ(answer["errors"][1]["message"], "Could not resolve to a Repository with the name 'gone/x\"y'.");
}

TEST(FakeGitHubAnswers, FailingChecksShape) {
  const Json answer =
      ask(k_scenario, "query { rateLimit { cost remaining resetAt }\n"
                      "p0: repository(owner: \"acme\", name: \"web\") { pullRequest(number: 12) { \n"
                      "  commits(last: 1) { nodes { commit { statusCheckRollup { contexts(first: 60) { nodes {\n"
                      "  } } } } } }\n } }\n}");
  EXPECT_EQ(json_at(answer, {"data", "p0", "pullRequest", "commits", "nodes", "0", "commit", "statusCheckRollup",
                             "contexts", "nodes", "0", "name"}),
            "build");
}

TEST(FakeGitHubAnswers, CommitAliasesMatchAbbreviatedOids) {
  const Json answer =
      ask(k_scenario, "query { rateLimit { cost remaining resetAt }\n"
                      "c0: repository(owner: \"acme\", name: \"web\") {\n  object(expression: \"ABCDEF0\") { oid }\n}\n"
                      "c1: repository(owner: \"acme\", name: \"web\") {\n  object(expression: \"fff\") { oid }\n}\n}");
  EXPECT_EQ(answer["data"]["c0"]["object"]["oid"], "abcdef0123456789abcdef0123456789abcdef01");
  EXPECT_EQ(answer["data"]["c0"]["deployments"]["nodes"][0]["environment"], "prod");
  EXPECT_TRUE(answer["data"]["c1"]["object"].is_null());
  EXPECT_FALSE(answer.contains("errors"));
}

TEST(FakeGitHubAnswers, SearchPagesByHundred) {
  Json scenario = Json{{"search", Json::array()}};
  for (int i = 0; i < 250; ++i) {
    scenario["search"].push_back("acme/web#" + std::to_string(i));
  }
  const std::string query =
      "query($q: String!, $after: String) { search(query: $q, type: ISSUE, first: 100, after: $after) { } }";
  Json after = nullptr;
  std::vector<std::size_t> pages;
  for (;;) {
    const Json search = ask(scenario, query, Json{{"q", "is:pr"}, {"after", after}})["data"]["search"];
    pages.push_back(search["nodes"].size());
    if (!search["pageInfo"]["hasNextPage"].get<bool>()) {
      break;
    }
    after = search["pageInfo"]["endCursor"];
  }
  EXPECT_EQ(pages, (std::vector<std::size_t>{100, 100, 50}));
  EXPECT_EQ(ask(scenario, query, Json{{"q", "x"}, {"after", nullptr}})["data"]["search"]["nodes"][1],
            (Json{{"number", 1}, {"repository", {{"nameWithOwner", "acme/web"}}}}));
}

TEST(FakeGitHubAnswers, RestCompareAndRuns) {
  const Json scenario =
      Json::parse(R"({"compare": {"acme/web:a1...b2": "ahead"}, "runs": {"acme/web#7": {"status": "queued"}}})");
  EXPECT_EQ(Json::parse(answer_rest(scenario, "/repos/acme/web/compare/a1...b2").body), (Json{{"status", "ahead"}}));
  EXPECT_EQ(Json::parse(answer_rest(scenario, "/repos/Acme/Web/actions/runs/7").body), (Json{{"status", "queued"}}));
  EXPECT_EQ(answer_rest(scenario, "/repos/acme/web/compare/b2...a1").status, 404);
  EXPECT_EQ(answer_rest(scenario, "/repos/acme/web/actions/runs/8").status, 404);
}

// The standalone program, driven over HTTP through its control endpoints.
class FakeGitHubProgram : public ::testing::Test {
protected:
  void SetUp() override {
    m_pipe = ::popen(VANTLE_FAKE_GITHUB, "r");
    ASSERT_NE(m_pipe, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, m_pipe), nullptr);
    const std::string text = line;
    ASSERT_TRUE(text.starts_with("listening on http://127.0.0.1:")) << text;
    m_base = text.substr(13, text.size() - 14);
  }
  void TearDown() override {
    if (m_pipe != nullptr) {
      (void)send("POST", "/_fake/quit", "");
      EXPECT_EQ(::pclose(m_pipe), 0);
    }
  }
  SendResult send(std::string_view method, const std::string& path, std::optional<std::string> body) {
    return m_transport.send_request(method, m_base + path, "tok", body, {});
  }

  std::FILE* m_pipe = nullptr;
  std::string m_base;
  CurlTransport m_transport;
};

TEST_F(FakeGitHubProgram, ControlEndpoints) {
  ASSERT_EQ(send("PUT", "/_fake/scenario", R"({"runs": {"acme/web#5": {"status": "completed"}}})")->status, 200);
  ASSERT_EQ(send("POST", "/_fake/fail", R"({"match": "rest", "times": 1, "status": 502, "body": "bad"})")->status, 200);
  EXPECT_EQ(send("POST", "/_fake/fail", R"({"kind": "nonsense"})")->status, 400);
  EXPECT_EQ(send("GET", "/repos/acme/web/actions/runs/5", std::nullopt)->status, 502);
  SendResult ok = send("GET", "/repos/acme/web/actions/runs/5", std::nullopt);
  EXPECT_EQ(ok->body, R"({"status":"completed"})");
  const Json recorded = Json::parse(send("GET", "/_fake/requests", std::nullopt)->body);
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0]["path"], "/repos/acme/web/actions/runs/5");
  EXPECT_EQ(recorded[0]["headers"][1], (Json::array({"Authorization", "bearer tok"})));
}

} // namespace
} // namespace vantle::test
