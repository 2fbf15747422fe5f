// fetch_prs against the fake GitHub: the query text, the batches, the worker
// pool's splitting and failures, and the order of the results.
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "github/client_fixture.h"

namespace vantle::test {
namespace {

const std::string k_selection =
    "\n"
    "  number title url state isDraft mergeable mergeStateStatus reviewDecision\n"
    "  headRefName baseRefName headRefOid updatedAt mergedAt closedAt\n"
    "  author { login }\n"
    "  repository { nameWithOwner }\n"
    "  commits(last: 1) { nodes { commit { oid committedDate statusCheckRollup { state }\n"
    "    checkSuites(first: 50) { pageInfo { hasNextPage endCursor } nodes { status workflowRun { "
    "event } } } } } }\n"
    "  latestReviews(first: 10) { nodes { author { login } state submittedAt commit { oid "
    "} } }\n"
    "  comments { totalCount }\n"
    "  isInMergeQueue mergeQueueEntry { state position estimatedTimeToMerge enqueuedAt }\n";

std::vector<PrRef> web_prs(int count, int first = 1) {
  std::vector<PrRef> refs;
  for (int i = 0; i < count; ++i) {
    refs.push_back(PrRef{"acme", "web", static_cast<std::uint64_t>(first + i)});
  }
  return refs;
}

// A scenario in which every one of these PRs exists.
Json scenario_with(const std::vector<PrRef>& refs) {
  Json prs = Json::object();
  for (const PrRef& ref : refs) {
    prs[ref.text()] = Json{{"number", ref.number}, {"title", "PR " + std::to_string(ref.number)}};
  }
  return Json{{"prs", prs}, {"rate", {{"cost", 1}, {"remaining", 4321}, {"resetAt", "2030-01-01T00:00:00Z"}}}};
}

std::vector<std::uint64_t> numbers_of(const PrFetch& fetched) {
  std::vector<std::uint64_t> numbers;
  for (const auto& [ref, node] : fetched.prs) {
    numbers.push_back(ref.number);
  }
  return numbers;
}

std::vector<std::uint64_t> numbers_of(const std::vector<PrRef>& refs) {
  std::vector<std::uint64_t> numbers;
  for (const PrRef& ref : refs) {
    numbers.push_back(ref.number);
  }
  return numbers;
}

// The aliases p0, p1, ... of PRs first, first + 1, ...
std::vector<std::pair<int, std::string>> alias_run(int first, int count) {
  std::vector<std::pair<int, std::string>> run;
  for (int i = 0; i < count; ++i) {
    run.emplace_back(i, std::to_string(first + i));
  }
  return run;
}

using FetchPrs = ClientTest;

TEST_F(FetchPrs, SendsTheExactQueryText) {
  ASSERT_EQ(k_selection.size(), 587u);
  const std::vector<PrRef> refs = {{"acme", "web", 12}, {"Acme", "tools", 7}};
  fake.set_scenario(scenario_with(refs));
  ASSERT_TRUE(client->fetch_prs(refs, "tok").ok());
  const std::string expected = "query { rateLimit { cost remaining resetAt }\n"
                               "p0: repository(owner: \"acme\", name: \"web\") { pullRequest(number: 12) { " +
                               k_selection + " } }\n" +
                               "p1: repository(owner: \"Acme\", name: \"tools\") { pullRequest(number: 7) { " +
                               k_selection + " } }\n}";
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/graphql");
  EXPECT_EQ(requests[0].body, to_compact(Json{{"query", expected}, {"variables", Json::object()}}));
}

TEST_F(FetchPrs, EscapesOwnerAndNameAsJsonStrings) {
  const std::vector<PrRef> refs = {{"ac\"me", "we\\b", 3}};
  fake.set_scenario(scenario_with(refs));
  ApiResult<PrFetch> fetched = client->fetch_prs(refs, "tok");
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;
  EXPECT_NE(queries().at(0).find(R"(p0: repository(owner: "ac\"me", name: "we\\b") { pullRequest(number: 3) {)"),
            std::string::npos);
  ASSERT_EQ(fetched->prs.size(), 1u);
  ASSERT_TRUE(fetched->prs[0].second.has_value());
  EXPECT_EQ((*fetched->prs[0].second)["title"], "PR 3");
}

TEST_F(FetchPrs, CutsBatchesOfTwentyWithAliasesFromZero) {
  const std::vector<PrRef> refs = web_prs(41);
  fake.set_scenario(scenario_with(refs));
  ApiResult<PrFetch> fetched = client->fetch_prs(refs, "tok");
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;
  std::multiset<std::vector<std::pair<int, std::string>>> batches;
  for (const std::string& query : queries()) {
    batches.insert(query_aliases(query, 'p'));
  }
  EXPECT_EQ(batches, (std::multiset{alias_run(1, 20), alias_run(21, 20), alias_run(41, 1)}));
  EXPECT_EQ(numbers_of(*fetched), numbers_of(refs));
  EXPECT_EQ(fetched->rate, scenario_with(refs)["rate"]);
  for (const auto& [ref, node] : fetched->prs) {
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ((*node)["number"], ref.number);
  }
}

TEST_F(FetchPrs, EmptyInputSendsNothing) {
  ApiResult<PrFetch> fetched = client->fetch_prs({}, "tok");
  ASSERT_TRUE(fetched.ok());
  EXPECT_TRUE(fetched->prs.empty());
  EXPECT_TRUE(fetched->rate.is_null());
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(FetchPrs, DeletedPrHasAnAbsentNodeAndEmptyRateStaysNull) {
  Json scenario = scenario_with(web_prs(1));
  scenario["repos"] = {"acme/web"};
  scenario["rate"] = Json::object();
  fake.set_scenario(scenario);
  ApiResult<PrFetch> fetched = client->fetch_prs(web_prs(2), "tok");
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;
  ASSERT_EQ(fetched->prs.size(), 2u);
  EXPECT_TRUE(fetched->prs[0].second.has_value());
  EXPECT_EQ(fetched->prs[1].first, (PrRef{"acme", "web", 2}));
  EXPECT_FALSE(fetched->prs[1].second.has_value());
  EXPECT_TRUE(fetched->rate.is_null());
}

TEST_F(FetchPrs, ResultsFollowTheInputWhateverFinishesFirst) {
  std::vector<PrRef> refs = web_prs(50);
  std::reverse(refs.begin(), refs.end());
  fake.set_scenario(scenario_with(refs));
  // The first batch (numbers 50 down to 31) answers last.
  fake.fail(FailRule{.match = FailRule::Match::graphql,
                     .kind = FailRule::Kind::slow,
                     .delay = 0.3,
                     .contains = "pullRequest(number: 50)"});
  ApiResult<PrFetch> fetched = client->fetch_prs(refs, "tok");
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;
  const auto completed = probe->completed();
  ASSERT_EQ(completed.size(), 3u);
  EXPECT_NE(completed.back().find("pullRequest(number: 50)"), std::string::npos) << "the first batch came back last";
  EXPECT_EQ(numbers_of(*fetched), numbers_of(refs));
}

TEST_F(FetchPrs, TransientFailureSplitsTheBatchInHalves) {
  const std::vector<PrRef> refs = web_prs(20);
  fake.set_scenario(scenario_with(refs));
  fail_graphql(502, 1);
  ApiResult<PrFetch> fetched = client->fetch_prs(refs, "tok");
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;
  const auto sent = queries();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(query_aliases(sent[0], 'p'), alias_run(1, 20));
  EXPECT_EQ(query_aliases(sent[1], 'p'), alias_run(1, 10));
  EXPECT_EQ(query_aliases(sent[2], 'p'), alias_run(11, 10));
  EXPECT_EQ(numbers_of(*fetched), numbers_of(refs));
}

} // namespace
} // namespace vantle::test
