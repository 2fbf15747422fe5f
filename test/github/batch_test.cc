// The worker pool behind the batch reads, seen through fetch_prs: transient
// failures in a row, a PR that keeps failing, hard failures, four requests in
// flight, and a worker that throws.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "github/batch.h"
#include "github/client_fixture.h"

namespace vantle::test {
namespace {

std::vector<PrRef> web_prs(int count) {
  std::vector<PrRef> refs;
  for (int i = 1; i <= count; ++i) {
    refs.push_back(PrRef{"acme", "web", static_cast<std::uint64_t>(i)});
  }
  return refs;
}

Json scenario_with(const std::vector<PrRef>& refs) {
  Json prs = Json::object();
  for (const PrRef& ref : refs) {
    prs[ref.text()] = Json{{"number", ref.number}};
  }
  return Json{{"prs", prs}};
}

std::vector<std::size_t> batch_sizes(const std::vector<std::string>& queries) {
  std::vector<std::size_t> sizes;
  for (const std::string& query : queries) {
    sizes.push_back(query_aliases(query, 'p').size());
  }
  return sizes;
}

class BatchPool : public ClientTest {
protected:
  void slow_every_request(double seconds) {
    fake.fail(FailRule{.match = FailRule::Match::graphql, .kind = FailRule::Kind::slow, .delay = seconds});
  }
};

TEST_F(BatchPool, FifthTransientFailureInARowFailsTheCall) {
  const std::vector<PrRef> refs = web_prs(20);
  fake.set_scenario(scenario_with(refs));
  fail_graphql(502);
  ApiResult<PrFetch> fetched = client->fetch_prs(refs, "tok");
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error().message, R"(HTTP 502: {"message":"Server Error"})");
  EXPECT_TRUE(fetched.error().transient);
  // 20, its halves 10 and 10, then the first half's halves: the fifth fails.
  EXPECT_EQ(batch_sizes(queries()), (std::vector<std::size_t>{20, 10, 10, 5, 5}));
}

TEST_F(BatchPool, APrThatKeepsFailingIsLeftOutAndTheOthersDelivered) {
  const std::vector<PrRef> refs = web_prs(20);
  fake.set_scenario(scenario_with(refs));
  fail_graphql(502, std::nullopt, "pullRequest(number: 1)");
  ApiResult<PrFetch> fetched = client->fetch_prs(refs, "tok");
  // Five failures happen on the way down to PR 1 alone; the successes in
  // between start the count again.
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;
  EXPECT_EQ(batch_sizes(queries()), (std::vector<std::size_t>{20, 10, 10, 5, 5, 2, 3, 1, 1}));
  ASSERT_EQ(fetched->prs.size(), 19u);
  for (std::size_t i = 0; i < 19; ++i) {
    EXPECT_EQ(fetched->prs[i].first.number, i + 2);
    EXPECT_TRUE(fetched->prs[i].second.has_value());
  }
}

TEST_F(BatchPool, HardFailureFailsTheWholeCall) {
  const std::vector<PrRef> refs = web_prs(41);
  fake.set_scenario(scenario_with(refs));
  fake.fail(FailRule{.match = FailRule::Match::graphql,
                     .status = 401,
                     .body = R"({"message":"Bad credentials"})",
                     .contains = "pullRequest(number: 21)"});
  ApiResult<PrFetch> fetched = client->fetch_prs(refs, "tok");
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error().message, "GitHub refused the token (HTTP 401): run `gh auth login` (or `gh auth refresh`)");
  EXPECT_FALSE(fetched.error().transient);
}

TEST_F(BatchPool, GraphqlErrorWithoutDataFailsTheCall) {
  const std::vector<PrRef> refs = web_prs(3);
  fake.set_scenario(scenario_with(refs));
  fake.fail(FailRule{.match = FailRule::Match::graphql,
                     .kind = FailRule::Kind::graphql_errors,
                     .errors = Json::array({{{"type", "RATE_LIMITED"}, {"message", "API rate limit exceeded"}}})});
  ApiResult<PrFetch> fetched = client->fetch_prs(refs, "tok");
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error().message, "GraphQL: API rate limit exceeded");
  EXPECT_TRUE(fetched.error().rate_limited);
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(BatchPool, AThousandPrsTakeFiftyRequestsAtMostFourInFlight) {
  const std::vector<PrRef> refs = web_prs(1000);
  fake.set_scenario(scenario_with(refs));
  slow_every_request(0.02);
  ApiResult<PrFetch> fetched = client->fetch_prs(refs, "tok");
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;
  EXPECT_EQ(fake.requests().size(), 50u);
  ASSERT_EQ(fetched->prs.size(), 1000u);
  for (std::size_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(fetched->prs[i].first.number, i + 1);
    ASSERT_TRUE(fetched->prs[i].second.has_value());
  }
  EXPECT_LE(probe->max_in_flight.load(), 4);
  EXPECT_GE(probe->max_in_flight.load(), 2) << "the requests never overlapped";
}

TEST_F(BatchPool, AWorkerThatThrowsIsRethrownInTheCaller) {
  const std::vector<PrRef> refs = web_prs(100);
  fake.set_scenario(scenario_with(refs));
  slow_every_request(0.05);
  probe->before = [](const std::string& body) {
    if (body.find("pullRequest(number: 41)") != std::string::npos) {
      throw std::runtime_error("transport exploded");
    }
  };
  EXPECT_THROW(
      {
        try {
          (void)client->fetch_prs(refs, "tok");
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "transport exploded");
          throw;
        }
      },
      std::runtime_error);
  // The process lives on, and so does the client.
  probe->before = nullptr;
  ApiResult<PrFetch> again = client->fetch_prs(refs, "tok");
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(again->prs.size(), 100u);
}

TEST(BatchRunner, AThrowStopsTheOtherWorkersAndIsRethrownOnce) {
  const BatchPlan plan{1, "x", "", [](std::size_t position, std::size_t) { return std::to_string(position); }};
  std::atomic<int> calls{0};
  const BatchSender send = [&](const std::string& document) -> ApiResult<GraphqlAnswer> {
    ++calls;
    if (document == alias_document({"0"})) {
      throw std::logic_error("boom");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return GraphqlAnswer{Json::object(), {}};
  };
  EXPECT_THROW((void)run_batches(40, plan, send), std::logic_error);
  // The three batches already under way finish; nobody takes a new one.
  EXPECT_LE(calls.load(), 8);
}

TEST(BatchRunner, EveryWorkerThrowingStillEndsTheCall) {
  const BatchPlan plan{2, "x", "", [](std::size_t position, std::size_t) { return std::to_string(position); }};
  const BatchSender send = [](const std::string&) -> ApiResult<GraphqlAnswer> { throw std::logic_error("boom"); };
  EXPECT_THROW((void)run_batches(8, plan, send), std::logic_error);
}

TEST(BatchRunner, AliasDocumentAndLiterals) {
  EXPECT_EQ(alias_document({"a", "b"}), "query { rateLimit { cost remaining resetAt }\na\nb\n}");
  EXPECT_EQ(json_literal("a\"b\\c\n"), R"("a\"b\\c\n")");
}

} // namespace
} // namespace vantle::test
