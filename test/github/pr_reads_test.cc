// The discovery search and the failing checks against the fake GitHub.
#include <gtest/gtest.h>

#include "github/client_fixture.h"

namespace vantle::test {
namespace {

const std::string k_search_query = "query($q: String!, $after: String) {\n"
                                   "          rateLimit { cost remaining resetAt }\n"
                                   "          search(query: $q, type: ISSUE, first: 100, after: $after) {\n"
                                   "            issueCount\n"
                                   "            pageInfo { hasNextPage endCursor }\n"
                                   "            nodes { ... on PullRequest { number repository { nameWithOwner } } }\n"
                                   "          }\n"
                                   "        }";

const std::string k_failing_selection =
    "\n"
    "  commits(last: 1) { nodes { commit { statusCheckRollup { contexts(first: 60) { nodes {\n"
    "    __typename\n"
    "    ... on CheckRun { name status conclusion detailsUrl }\n"
    "    ... on StatusContext { context state targetUrl }\n"
    "  } } } } } }\n";

Json search_hits(int count) {
  Json hits = Json::array();
  for (int i = 1; i <= count; ++i) {
    hits.push_back("acme/web#" + std::to_string(i));
  }
  return hits;
}

using SearchPrs = ClientTest;

TEST_F(SearchPrs, PagesThroughTheResultsWithTheCursor) {
  ASSERT_EQ(k_search_query.size(), 326u);
  fake.set_scenario(Json{{"search", search_hits(250)}});
  ApiResult<PrSearch> found = client->search_prs("is:pr is:open author:@me", "tok");
  ASSERT_TRUE(found.ok()) << found.error().message;
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body, to_compact(Json{{"query", k_search_query},
                                              {"variables", {{"q", "is:pr is:open author:@me"}, {"after", nullptr}}}}));
  EXPECT_EQ(variables()[1], (Json{{"q", "is:pr is:open author:@me"}, {"after", "cursor:100"}}));
  EXPECT_EQ(variables()[2]["after"], "cursor:200");
  ASSERT_EQ(found->prs.size(), 250u);
  EXPECT_EQ(found->prs[0], (PrRef{"acme", "web", 1}));
  EXPECT_EQ(found->prs[249], (PrRef{"acme", "web", 250}));
  EXPECT_EQ(json_at(found->rate, {"remaining"}), 4999);
}

TEST_F(SearchPrs, KeepsOnlyPullRequestNodesAndDuplicates) {
  const auto node = [](Json repo, Json number) {
    return Json{{"number", std::move(number)}, {"repository", {{"nameWithOwner", std::move(repo)}}}};
  };
  fake.set_scenario(
      Json{{"search",
            {"acme/web#1", Json::object(), node("noslash", 2), node("acme/web", -3), node("acme/web", 4.5),
             node("acme/web", "5"), node(7, 6), node("a/b/c", 7), node("acme/web", 0), "acme/web#1"}}});
  ApiResult<PrSearch> found = client->search_prs("q", "tok");
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_EQ(found->prs, (std::vector<PrRef>{{"acme", "web", 1}, {"acme", "web", 0}, {"acme", "web", 1}}));
  EXPECT_EQ(found->refused, (std::vector<std::string>{"noslash#2", "a/b/c#7"}));
}

// Names from the network become file names and query literals: a hit whose
// owner or repository breaks GitHub's rules is refused, and the rest stay.
TEST_F(SearchPrs, RefusesNamesGitHubWouldNotGive) {
  const auto node = [](std::string repo) {
    return Json{{"number", 3}, {"repository", {{"nameWithOwner", std::move(repo)}}}};
  };
  const std::vector<std::string> bad = {"evil/x/../../../../PWNED",
                                        "evil/..",
                                        "evil/.",
                                        "../web",
                                        "ev il/web",
                                        "acme/we b",
                                        std::string("acme/we\0b", 9),
                                        "acme_x/web",
                                        "acme/w\u00e9b",
                                        "/web",
                                        "acme/",
                                        std::string(40, 'a') + "/web",
                                        "acme/" + std::string(101, 'w'),
                                        "acme/web\u202e",
                                        "acme/web\n"};
  Json nodes = Json::array({node("acme/web.js"), node("a-b/_x.y-z")});
  for (const std::string& name : bad) {
    nodes.push_back(node(name));
  }
  fake.set_scenario(Json{{"search", nodes}});
  ApiResult<PrSearch> found = client->search_prs("q", "tok");
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_EQ(found->prs, (std::vector<PrRef>{{"acme", "web.js", 3}, {"a-b", "_x.y-z", 3}}));
  EXPECT_EQ(found->refused.size(), bad.size());
}

TEST_F(SearchPrs, StopsAfterTenPages) {
  fake.set_scenario(Json{{"search", search_hits(1150)}});
  ApiResult<PrSearch> found = client->search_prs("q", "tok");
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_EQ(fake.requests().size(), 10u);
  EXPECT_EQ(found->prs.size(), 1000u);
}

// GitHub's count of what the search matched comes back beside the 1,000 it
// lists at most; an answer without a usable count gives none.
TEST_F(SearchPrs, KeepsTheCountGitHubReports) {
  const struct {
    Json scenario;
    std::optional<std::int64_t> total;
  } cases[] = {
      {Json{{"search", search_hits(1150)}, {"search_total", 10000}}, 10000},
      {Json{{"search", search_hits(150)}}, 150},
      {Json{{"search", search_hits(3)}, {"search_total", 0}}, 0},
      {Json{{"search", search_hits(3)}, {"search_total", nullptr}}, std::nullopt},
      {Json{{"search", search_hits(3)}, {"search_total", "many"}}, std::nullopt},
      {Json{{"search", search_hits(3)}, {"search_total", -5}}, std::nullopt},
      {Json{{"search", search_hits(3)}, {"search_total", 1e6}}, std::nullopt},
  };
  for (const auto& c : cases) {
    fake.set_scenario(c.scenario);
    ApiResult<PrSearch> found = client->search_prs("q", "tok");
    ASSERT_TRUE(found.ok()) << found.error().message;
    EXPECT_EQ(found->total, c.total) << c.scenario.dump().substr(0, 80);
  }
}

TEST_F(SearchPrs, AFailedPageDiscardsTheEarlierOnes) {
  fake.set_scenario(Json{{"search", search_hits(150)}});
  fail_graphql(502, std::nullopt, "cursor:100");
  ApiResult<PrSearch> found = client->search_prs("q", "tok");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message, R"(HTTP 502: {"message":"Server Error"})");
  EXPECT_TRUE(found.error().transient);
}

TEST_F(SearchPrs, EmptyRateLimitKeepsTheStoredOne) {
  fake.set_scenario(Json{{"search", Json::array()}, {"rate", Json::object()}});
  ApiResult<PrSearch> found = client->search_prs("q", "tok");
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_TRUE(found->prs.empty());
  EXPECT_TRUE(found->rate.is_null());
}

using FailingChecksTest = ClientTest;

TEST_F(FailingChecksTest, OneRequestForTwentyPrsWithTheExactText) {
  ASSERT_EQ(k_failing_selection.size(), 229u);
  std::vector<PrRef> refs;
  for (std::uint64_t i = 1; i <= 20; ++i) {
    refs.push_back(PrRef{"acme", "web", i});
  }
  ApiResult<FailingChecks> checks = client->failing_checks(refs, "tok");
  ASSERT_TRUE(checks.ok()) << checks.error().message;
  const auto sent = queries();
  ASSERT_EQ(sent.size(), 1u);
  const auto found = query_aliases(sent[0], 'p');
  ASSERT_EQ(found.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(found[static_cast<std::size_t>(i)], (std::pair<int, std::string>{i, std::to_string(i + 1)}));
  }
  EXPECT_NE(sent[0].find("p19: repository(owner: \"acme\", name: \"web\") { pullRequest(number: 20) { " +
                         k_failing_selection + " } }\n}"),
            std::string::npos);
  EXPECT_TRUE(sent[0].starts_with("query { rateLimit { cost remaining resetAt }\np0: "));
  EXPECT_EQ(fake.requests()[0].body.substr(fake.requests()[0].body.size() - 16), R"(,"variables":{}})");
  ASSERT_EQ(checks->size(), 20u);
  EXPECT_EQ((*checks)[19].first, refs[19]);
}

TEST_F(FailingChecksTest, PicksFailedRunsAndContextsInOrder) {
  const auto run = [](Json name, const char* conclusion) {
    Json node{{"__typename", "CheckRun"},
              {"name", std::move(name)},
              {"status", "COMPLETED"},
              {"detailsUrl", "https://ci/run"}};
    node["conclusion"] = conclusion == nullptr ? Json(nullptr) : Json(conclusion);
    return node;
  };
  const auto context = [](const char* name, const char* state) {
    return Json{{"__typename", "StatusContext"}, {"context", name}, {"state", state}};
  };
  Json contexts = Json::array();
  // A conclusion fails unless it passes: a run left incomplete for 14 days
  // (STALE) and a conclusion GitHub adds later fail too; "" is none yet.
  for (const char* conclusion : {"FAILURE", "TIMED_OUT", "CANCELLED", "ACTION_REQUIRED", "STARTUP_FAILURE", "STALE",
                                 "NEUTRAL", "SKIPPED", "SUCCESS", "A_NEW_CONCLUSION", ""}) {
    contexts.push_back(run(conclusion, conclusion));
  }
  contexts.push_back(run("running", nullptr));
  contexts.push_back(run(nullptr, "FAILURE"));
  for (const char* state : {"ERROR", "FAILURE", "PENDING", "SUCCESS", "EXPECTED"}) {
    contexts.push_back(context(state, state));
  }
  contexts.push_back(Json{{"__typename", "Other"}, {"conclusion", "FAILURE"}});
  contexts.push_back(Json{{"conclusion", "FAILURE"}, {"name", "untyped"}});
  fake.set_scenario(Json{{"prs", {{"acme/web#1", Json::object()}, {"acme/web#2", Json::object()}}},
                         {"contexts", {{"acme/web#1", contexts}}}});
  const std::vector<PrRef> refs = {{"acme", "web", 1}, {"acme", "web", 2}, {"gone", "repo", 3}};
  ApiResult<FailingChecks> checks = client->failing_checks(refs, "tok");
  ASSERT_TRUE(checks.ok()) << checks.error().message;
  ASSERT_EQ(checks->size(), 3u);
  const std::vector<Failing> expected = {{"FAILURE", "FAILURE", "https://ci/run"},
                                         {"TIMED_OUT", "TIMED_OUT", "https://ci/run"},
                                         {"CANCELLED", "CANCELLED", "https://ci/run"},
                                         {"ACTION_REQUIRED", "ACTION_REQUIRED", "https://ci/run"},
                                         {"STARTUP_FAILURE", "STARTUP_FAILURE", "https://ci/run"},
                                         {"STALE", "STALE", "https://ci/run"},
                                         {"A_NEW_CONCLUSION", "A_NEW_CONCLUSION", "https://ci/run"},
                                         {"", "FAILURE", "https://ci/run"},
                                         {"ERROR", "ERROR", std::nullopt},
                                         {"FAILURE", "FAILURE", std::nullopt}};
  EXPECT_EQ((*checks)[0].second, expected);
  EXPECT_TRUE((*checks)[1].second.empty()); // no rollup
  EXPECT_EQ((*checks)[2].first, refs[2]);
  EXPECT_TRUE((*checks)[2].second.empty()); // null alias
}

TEST_F(FailingChecksTest, EmptyInputSendsNothingAndFailuresPassThrough) {
  ApiResult<FailingChecks> none = client->failing_checks({}, "tok");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(fake.requests().empty());
  fail_graphql(502, 1);
  ApiResult<FailingChecks> failed = client->failing_checks({{"acme", "web", 1}, {"acme", "web", 2}}, "tok");
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().transient);
  EXPECT_EQ(fake.requests().size(), 1u); // no splitting, no retry
}

} // namespace
} // namespace vantle::test
