// Check suites past the first 50: fetch_commits and fetch_prs read the rest
// from the fake GitHub, which pages them as GitHub does, up to 500 a commit.
#include "github/suite_pages.h"

#include <gtest/gtest.h>

#include "commits/decode.h"
#include "github/client_fixture.h"
#include "github/pr_summary.h"

namespace vantle::test {
namespace {

const std::string k_sha = "5e1f0a3b7c9d2e4f6a8b0c1d3e5f7a9b1c3d5e7f";
const std::string k_follow_up = ", after: $after";

// `count` finished Actions suites named "wf{i}"; the last one is still
// running when `last_running`.
Json suites(std::size_t count, bool last_running = false) {
  Json nodes = Json::array();
  for (std::size_t i = 0; i < count; ++i) {
    const bool running = last_running && i + 1 == count;
    nodes.push_back(
        Json{{"app", {{"slug", "github-actions"}}},
             {"status", running ? "IN_PROGRESS" : "COMPLETED"},
             {"conclusion", running ? Json(nullptr) : Json("SUCCESS")},
             {"checkRuns", {{"totalCount", 1}}},
             {"workflowRun",
              {{"event", "pull_request"}, {"url", "u"}, {"workflow", {{"name", "wf" + std::to_string(i)}}}}}});
  }
  return Json{{"nodes", std::move(nodes)}};
}

Json commit(const std::string& oid, std::size_t count, bool last_running = false) {
  return Json{{"oid", oid}, {"committedDate", "2024-05-01T10:00:00Z"}, {"checkSuites", suites(count, last_running)}};
}

Json pr_with_head(std::size_t count, bool last_running = false) {
  Json head = commit(k_sha, count, last_running);
  head["statusCheckRollup"] = Json{{"state", "SUCCESS"}};
  return Json{
      {"state", "OPEN"}, {"headRefOid", k_sha}, {"commits", {{"nodes", Json::array({Json{{"commit", head}}})}}}};
}

std::size_t follow_ups(const std::vector<std::string>& queries) {
  return static_cast<std::size_t>(std::count_if(
      queries.begin(), queries.end(), [](const std::string& q) { return q.find(k_follow_up) != std::string::npos; }));
}

struct PageCase {
  std::size_t suites;
  bool last_running;
  std::size_t requests_after_batch; // pages read after the batch's first 50, from its cursor
  std::size_t kept;                 // suites in the answer
  bool more;                        // hasNextPage left true: not all read
  std::string checks;               // the verdict of the commit and of the PR
};

const std::vector<PageCase> k_page_cases = {
    {50, false, 0, 50, false, "SUCCESS"},   {50, true, 0, 50, false, "PENDING"},
    {51, false, 1, 51, false, "SUCCESS"},   {51, true, 1, 51, false, "PENDING"}, // the running suite is the 51st
    {120, false, 1, 120, false, "SUCCESS"}, {500, false, 5, 500, false, "SUCCESS"},
    {501, false, 5, 500, true, "PENDING"},  {730, false, 5, 500, true, "PENDING"},
};

using SuitePages = ClientTest;

TEST_F(SuitePages, ACommitsSuitesAreReadToTheEndOrTheCap) {
  for (const PageCase& c : k_page_cases) {
    SCOPED_TRACE(testing::Message() << c.suites << " suites, last running: " << c.last_running);
    fake.set_scenario(Json{{"commits", {{"acme/web", Json::array({commit(k_sha, c.suites, c.last_running)})}}}});
    fake.clear_requests();
    ApiResult<CommitFetch> fetched = client->fetch_commits({{"acme", "web", k_sha.substr(0, 12)}}, "tok");
    ASSERT_TRUE(fetched.ok()) << fetched.error().message;
    ASSERT_EQ(fetched->commits.size(), 1u);
    const Json& read = json_at(fetched->commits[0].second, {"object", "checkSuites"});
    EXPECT_EQ(json_at(read, {"nodes"}).size(), c.kept);
    EXPECT_EQ(json_at(read, {"pageInfo", "hasNextPage"}), c.more);
    EXPECT_EQ(queries().size(), 1 + c.requests_after_batch);
    EXPECT_EQ(follow_ups(queries()), c.requests_after_batch);
    const std::optional<CommitSummary> facts = decode_commit(fetched->commits[0].second);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->truncated, c.more);
    EXPECT_EQ(facts->runs.size(), c.kept);
    EXPECT_EQ(summarize_commit(*facts, std::nullopt)->checks, c.checks);
  }
}

TEST_F(SuitePages, APrHeadsSuitesAreReadToTheEndOrTheCap) {
  for (const PageCase& c : k_page_cases) {
    SCOPED_TRACE(testing::Message() << c.suites << " suites, last running: " << c.last_running);
    fake.set_scenario(Json{{"prs", {{"acme/web#7", pr_with_head(c.suites, c.last_running)}}}});
    fake.clear_requests();
    ApiResult<PrFetch> fetched = client->fetch_prs({{"acme", "web", 7}}, "tok");
    ASSERT_TRUE(fetched.ok()) << fetched.error().message;
    ASSERT_EQ(fetched->prs.size(), 1u);
    ASSERT_TRUE(fetched->prs[0].second.has_value());
    const Json& read = json_at(*fetched->prs[0].second, {"commits", "nodes", "0", "commit", "checkSuites"});
    EXPECT_EQ(json_at(read, {"nodes"}).size(), c.kept);
    EXPECT_EQ(json_at(read, {"pageInfo", "hasNextPage"}), c.more);
    EXPECT_EQ(follow_ups(queries()), c.requests_after_batch);
    EXPECT_EQ(summarize_pr(*fetched->prs[0].second).checks, c.checks);
  }
}

TEST_F(SuitePages, CursorsGoInVariablesOneAliasPerCommitTenARequest) {
  Json commits = Json::array();
  std::vector<CommitRef> refs;
  for (int i = 0; i < 12; ++i) {
    std::string oid(39, 'a');
    oid.push_back("0123456789ab"[i]);
    commits.push_back(commit(oid, 250));
    refs.push_back({"acme", "web", oid});
  }
  fake.set_scenario(Json{{"commits", {{"acme/web", commits}}}});
  ApiResult<CommitFetch> fetched = client->fetch_commits(refs, "tok");
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;
  ASSERT_EQ(fetched->commits.size(), 12u);
  for (const auto& [ref, node] : fetched->commits) {
    EXPECT_EQ(json_at(node, {"object", "checkSuites", "nodes"}).size(), 250u) << ref.sha;
    EXPECT_EQ(json_at(node, {"object", "checkSuites", "pageInfo", "hasNextPage"}), false) << ref.sha;
  }
  // Two pages for each commit after the batch's 50, each from the cursor the
  // page before gave: ten commits and then two in each round.
  std::vector<Json> follow_up_variables;
  const std::vector<std::string> texts = queries();
  const std::vector<Json> all = variables();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].find(k_follow_up) != std::string::npos) {
      follow_up_variables.push_back(all[i]);
    }
  }
  ASSERT_EQ(follow_up_variables.size(), 4u);
  EXPECT_EQ(follow_up_variables[0].size(), 10u);
  Json ten_after_50 = Json::object();
  Json ten_after_150 = Json::object();
  for (int i = 0; i < 10; ++i) {
    ten_after_50["after" + std::to_string(i)] = "suite:50";
    ten_after_150["after" + std::to_string(i)] = "suite:150";
  }
  EXPECT_EQ(follow_up_variables[0], ten_after_50);
  EXPECT_EQ(follow_up_variables[1], ten_after_150);
  EXPECT_EQ(follow_up_variables[2], (Json{{"after0", "suite:50"}, {"after1", "suite:50"}}));
  EXPECT_EQ(follow_up_variables[3], (Json{{"after0", "suite:150"}, {"after1", "suite:150"}}));
  // The suites arrive in GitHub's order, none twice.
  const Json& nodes = json_at(fetched->commits[0].second, {"object", "checkSuites", "nodes"});
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    ASSERT_EQ(json_at(nodes[i], {"workflowRun", "workflow", "name"}), "wf" + std::to_string(i));
  }
}

TEST_F(SuitePages, TheDocumentNamesEachCommitAndItsCursor) {
  const SuiteGap gap{0, "o\"x", "web", k_sha, nullptr};
  EXPECT_EQ(suite_page_document({&gap, &gap}),
            "query($after0: String, $after1: String) { rateLimit { cost remaining resetAt }\n"
            "s0: repository(owner: \"o\\\"x\", name: \"web\") { object(expression: \"" +
                k_sha +
                "\") { ... on Commit {\n"
                "    checkSuites(first: 100, after: $after0) { pageInfo { hasNextPage endCursor } nodes { app { slug } "
                "status conclusion checkRuns(first: 0) { totalCount }\n"
                "      workflowRun { event url workflow { name } } } } } } }\n"
                "s1: repository(owner: \"o\\\"x\", name: \"web\") { object(expression: \"" +
                k_sha +
                "\") { ... on Commit {\n"
                "    checkSuites(first: 100, after: $after1) { pageInfo { hasNextPage endCursor } nodes { app { slug } "
                "status conclusion checkRuns(first: 0) { totalCount }\n"
                "      workflowRun { event url workflow { name } } } } } } }\n"
                "}");
}

struct FailureCase {
  std::string name;
  FailRule rule;
  bool call_fails;      // the whole read fails (a rate limit)
  std::size_t returned; // of the two commits asked for
};

// The commit whose remaining suites cannot be read is left out (its previous
// record is kept); a rate limit fails the read so that the daemon pauses.
TEST_F(SuitePages, AFailedFollowUpLeavesTheCommitOutOrFailsOnARateLimit) {
  const std::string other = std::string(40, 'b');
  const std::vector<FailureCase> cases = {
      {"transient 502",
       FailRule{.match = FailRule::Match::graphql, .status = 502, .body = "bad gateway", .contains = k_follow_up},
       false, 1},
      {"403 not a rate limit",
       FailRule{.match = FailRule::Match::graphql, .status = 403, .body = "forbidden", .contains = k_follow_up}, false,
       1},
      {"secondary rate limit",
       FailRule{.match = FailRule::Match::graphql,
                .status = 403,
                .headers = {{"retry-after", "60"}},
                .body = "You have exceeded a secondary rate limit",
                .contains = k_follow_up},
       true, 0},
      {"a null commit",
       FailRule{.match = FailRule::Match::graphql,
                .kind = FailRule::Kind::graphql_errors,
                .errors = Json::array({{{"type", "FORBIDDEN"}, {"message", "no"}}}),
                .data = Json{{"s0", nullptr}},
                .contains = k_follow_up},
       false, 1},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake.set_scenario(Json{{"commits", {{"acme/web", Json::array({commit(k_sha, 80), commit(other, 3)})}}}});
    fake.clear_failures();
    fake.fail(c.rule);
    ApiResult<CommitFetch> fetched = client->fetch_commits({{"acme", "web", k_sha}, {"acme", "web", other}}, "tok");
    ASSERT_EQ(fetched.ok(), !c.call_fails);
    if (c.call_fails) {
      EXPECT_TRUE(fetched.error().rate_limited);
      ASSERT_TRUE(fetched.error().reset.has_value());
      continue;
    }
    ASSERT_EQ(fetched->commits.size(), c.returned);
    EXPECT_EQ(fetched->commits[0].first.sha, other);
  }
}

TEST(JsonAtMutable, WalksMembersAndIndexes) {
  Json value = Json::parse(R"({"a": [{"b": 1}, null], "c": "x"})");
  Json* b = json_at_mutable(value, {"a", "0", "b"});
  ASSERT_NE(b, nullptr);
  *b = 2;
  EXPECT_EQ(value["a"][0]["b"], 2);
  for (const auto& path : std::vector<std::vector<std::string>>{
           {"a", "2"}, {"a", "x"}, {"a", "-1"}, {"c", "0"}, {"missing"}, {"a", "1", "b"}, {"a", ""}}) {
    Json* found = path.size() == 1   ? json_at_mutable(value, {path[0]})
                  : path.size() == 2 ? json_at_mutable(value, {path[0], path[1]})
                                     : json_at_mutable(value, {path[0], path[1], path[2]});
    EXPECT_EQ(found, nullptr) << path.back();
  }
}

} // namespace
} // namespace vantle::test
