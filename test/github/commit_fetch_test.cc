// fetch_commits against the fake GitHub: the query text, batches of five, and
// the raw repository object kept for each commit.
#include <set>

#include <gtest/gtest.h>

#include "github/client_fixture.h"

namespace vantle::test {
namespace {

// The selection with "SHA" standing for the sha's JSON literal.
const std::string k_selection =
    "\n"
    "  object(expression: SHA) { ... on Commit { oid committedDate\n"
    "    status { contexts { context state targetUrl } }\n"
    "    checkSuites(first: 50) { pageInfo { hasNextPage endCursor } nodes { app { slug } status conclusion "
    "checkRuns(first: 0) "
    "{ totalCount }\n"
    "      workflowRun { event url workflow { name } } } } } }\n"
    "  deployments(last: 30) { nodes { commitOid environment createdAt latestStatus { state logUrl } } }\n";

std::string sha_of(int i) {
  std::string sha = std::to_string(i);
  return std::string(40 - sha.size(), 'a') + sha;
}

std::vector<CommitRef> web_commits(int count) {
  std::vector<CommitRef> refs;
  for (int i = 1; i <= count; ++i) {
    refs.push_back(CommitRef{"acme", "web", sha_of(i)});
  }
  return refs;
}

Json scenario_with(const std::vector<CommitRef>& refs) {
  Json commits = Json::array();
  for (const CommitRef& ref : refs) {
    commits.push_back(Json{{"oid", ref.sha}});
  }
  return Json{{"commits", {{"acme/web", commits}}},
              {"deployments", {{"acme/web", Json::array({{{"commitOid", sha_of(1)}, {"environment", "prod"}}})}}}};
}

using FetchCommits = ClientTest;

TEST_F(FetchCommits, SendsTheExactQueryText) {
  ASSERT_EQ(k_selection.size(), 411u);
  const std::vector<CommitRef> refs = {{"acme", "web", "abc1234"}, {"o\"x", "n\\y", "def5678"}};
  ASSERT_TRUE(client->fetch_commits(refs, "tok").ok());
  std::string first = k_selection;
  first.replace(first.find("SHA"), 3, "\"abc1234\"");
  std::string second = k_selection;
  second.replace(second.find("SHA"), 3, "\"def5678\"");
  const std::string expected = "query { rateLimit { cost remaining resetAt }\n"
                               "c0: repository(owner: \"acme\", name: \"web\") {" +
                               first + "}\n" + "c1: repository(owner: \"o\\\"x\", name: \"n\\\\y\") {" + second +
                               "}\n}";
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, to_compact(Json{{"query", expected}, {"variables", Json::object()}}));
}

TEST_F(FetchCommits, CutsBatchesOfFiveAndKeepsTheAliasValue) {
  std::vector<CommitRef> refs = web_commits(11);
  fake.set_scenario(scenario_with(refs));
  refs.push_back(CommitRef{"gone", "repo", sha_of(12)});  // unknown repository: null
  refs.push_back(CommitRef{"acme", "web", "0123456789"}); // unknown sha: a null object
  ApiResult<CommitFetch> fetched = client->fetch_commits(refs, "tok");
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;
  std::multiset<std::vector<int>> batches;
  for (const std::string& query : queries()) {
    std::vector<int> indexes;
    for (const auto& [index, sha] : query_aliases(query, 'c')) {
      indexes.push_back(index);
    }
    batches.insert(indexes);
  }
  EXPECT_EQ(batches, (std::multiset<std::vector<int>>{{0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}, {0, 1, 2}}));
  ASSERT_EQ(fetched->commits.size(), 13u);
  for (std::size_t i = 0; i < 11; ++i) {
    EXPECT_EQ(fetched->commits[i].first, refs[i]);
    EXPECT_EQ(json_at(fetched->commits[i].second, {"object", "oid"}), refs[i].sha);
    EXPECT_EQ(json_at(fetched->commits[i].second, {"deployments", "nodes", "0", "environment"}), "prod");
  }
  EXPECT_TRUE(fetched->commits[11].second.is_null());
  EXPECT_TRUE(fetched->commits[12].second.is_object());
  EXPECT_TRUE(json_at(fetched->commits[12].second, {"object"}).is_null());
  EXPECT_EQ(json_at(fetched->rate, {"remaining"}), 4999);
}

TEST_F(FetchCommits, TransientFailureSplitsFiveIntoTwoAndThree) {
  const std::vector<CommitRef> refs = web_commits(5);
  fake.set_scenario(scenario_with(refs));
  fail_graphql(503, 1);
  ApiResult<CommitFetch> fetched = client->fetch_commits(refs, "tok");
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;
  const auto sent = queries();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(query_aliases(sent[1], 'c'), (std::vector<std::pair<int, std::string>>{{0, sha_of(1)}, {1, sha_of(2)}}));
  EXPECT_EQ(query_aliases(sent[2], 'c'),
            (std::vector<std::pair<int, std::string>>{{0, sha_of(3)}, {1, sha_of(4)}, {2, sha_of(5)}}));
  EXPECT_EQ(fetched->commits.size(), 5u);
}

TEST_F(FetchCommits, EmptyInputSendsNothing) {
  ApiResult<CommitFetch> fetched = client->fetch_commits({}, "tok");
  ASSERT_TRUE(fetched.ok());
  EXPECT_TRUE(fetched->commits.empty());
  EXPECT_TRUE(fetched->rate.is_null());
  EXPECT_TRUE(fake.requests().empty());
}

} // namespace
} // namespace vantle::test
