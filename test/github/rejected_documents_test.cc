// What the batch reads do with documents GitHub cannot take or rejects as a
// whole: PR numbers outside GraphQL's 32-bit Int are never sent, a document
// rejected for one item is halved until that item is alone, and the PR
// documents carry the merge-info preview media type. Also the version check
// of an Enterprise Server.
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "github/batch.h"
#include "github/client_fixture.h"
#include "util/text.h"

namespace vantle::test {
namespace {

// Checks how the batched reads isolate an item that makes GitHub reject a whole document, and when
// they give up instead. The rules installed on the fake reject any document containing a given
// text, so each halving changes which requests fail, and the request counts bound the work.
// Results fall into separate groups that the tests keep apart: nodes read, items not found, items
// refused with GitHub's message, and a failure of the whole call. The remaining tests check the
// Accept header of four reads and the version test for Enterprise Servers, including when its
// answer is kept.
const std::string k_went_wrong =
    "Something went wrong while executing your query. This may be the result of a timeout, or it could be a GitHub "
    "bug. Please include `ABCD:1234` when reporting this issue.";
// Stands for a permanent rejection, whereas the message above stands for a time-out that may pass.
const std::string k_invalid = "Field 'mergeQueueEntry' doesn't exist on type 'PullRequest'";

Json scenario_for(const std::vector<std::uint64_t>& numbers) {
  Json prs = Json::object();
  for (const std::uint64_t number : numbers) {
    prs["acme/web#" + std::to_string(number)] = Json{{"number", number}, {"state", "OPEN"}};
  }
  return Json{{"prs", prs}};
}

std::vector<PrRef> refs_of(const std::vector<std::uint64_t>& numbers) {
  std::vector<PrRef> refs;
  for (const std::uint64_t number : numbers) {
    refs.push_back({"acme", "web", number});
  }
  return refs;
}

// Both ends are included: range(1, 41) gives 41 numbers.
std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> numbers;
  for (std::uint64_t n = from; n <= to; ++n) {
    numbers.push_back(n);
  }
  return numbers;
}

// GitHub's answer to a document it rejects as a whole: HTTP 200, errors, and
// no data (a validation error) or a null data (a time-out).
FailRule rejecting(const std::string& contains, const std::string& message, bool null_data) {
  // The rule matches on the document's text, so a batch fails for as long as it still contains the
  // bad item.
  FailRule rule{.match = FailRule::Match::graphql,
                .kind = FailRule::Kind::graphql_errors,
                .errors = Json::array({Json{{"message", message}, {"locations", {{{"line", 2}, {"column", 3}}}}}}),
                .contains = contains};
  if (null_data) {
    // Left unset, the answer has no data at all; set to null, it has a data field that is null.
    // The client must cope with both.
    rule.data = nullptr;
  }
  return rule;
}

using UnaskableNumbers = ClientTest;

TEST_F(UnaskableNumbers, AreAnsweredAsMissingWithoutARequest) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The rows sit on both edges of the range: 0 and 1, then 2147483647 (2^31 - 1) and 2147483648.
  // 4294967296 is 2^32, which would turn into 0 if it were cut to 32 bits, so the check has to be
  // made on the full 64-bit value.
  const struct {
    std::uint64_t number;
    bool askable;
  } cases[] = {{0, false},          {1, true},           {2147483647, true}, {2147483648, false},
               {3000000000, false}, {4294967296, false}, {max, false}};
  std::vector<std::uint64_t> numbers;
  for (const auto& c : cases) {
    EXPECT_EQ(pr_number_askable(c.number), c.askable) << c.number;
    numbers.push_back(c.number);
  }
  // The fake knows just the two askable numbers, so a number that is sent and absent cannot pass
  // for a found PR.
  fake.set_scenario(scenario_for({1, 2147483647}));
  const std::vector<PrRef> refs = refs_of(numbers);
  ApiResult<PrFetch> fetched = client->fetch_prs(refs, "tok");
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;
  ASSERT_EQ(fetched->prs.size(), refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i) {
    SCOPED_TRACE(refs[i].text());
    EXPECT_EQ(fetched->prs[i].first, refs[i]); // in input order
    EXPECT_EQ(fetched->prs[i].second.has_value(), cases[i].askable);
    // Unaskable numbers count as not found, not as refused: GitHub never rejected them, because
    // they were never sent.
    EXPECT_EQ(fetched->not_found.contains(refs[i]), !cases[i].askable);
  }
  EXPECT_TRUE(fetched->refused.empty());
  // The two askable PRs share one request, and the loop below checks that no other number slipped
  // into it.
  ASSERT_EQ(fake.requests().size(), 1u);
  for (const auto& [index, number] : query_aliases(queries()[0], 'p')) {
    EXPECT_TRUE(number == "1" || number == "2147483647") << number;
  }

  // Nothing askable: no request at all, and the failing checks skip them.
  fake.clear_requests();
  fetched = client->fetch_prs(refs_of({0, 2147483648}), "tok");
  ASSERT_TRUE(fetched.ok());
  EXPECT_EQ(fetched->prs.size(), 2u);
  EXPECT_EQ(fetched->not_found.size(), 2u);
  // Here the two reads differ: the PR fetch returns an entry without a node for each unaskable
  // number, while the failing checks leave it out altogether.
  ApiResult<FailingChecks> failing = client->failing_checks(refs_of({2147483648, 3000000000}), "tok");
  ASSERT_TRUE(failing.ok());
  EXPECT_TRUE(failing->empty());
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(UnaskableNumbers, TheFakeRejectsThemAsGitHubDoes) {
  // Goes below the client, straight to the transport, because the client would filter this number
  // out before sending. It confirms that the filter is needed.
  CurlTransport transport;
  const std::string document = "query {\np0: repository(owner: \"acme\", name: \"web\") { pullRequest(number: "
                               "2147483648) { number } }\n}";
  ApiResult<GraphqlAnswer> answer =
      graphql_answer(transport, fake.base_url() + "/graphql", document, Json::object(), "tok");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "GraphQL: Argument 'number' on Field 'pullRequest' has an invalid value "
                                    "(2147483648). Expected type 'Int!'.");
  // The error is marked as a rejection of the document itself, and as one that sending again will
  // not cure.
  EXPECT_TRUE(answer.error().document);
  EXPECT_FALSE(answer.error().transient);
}

// The most extra requests halving may take to pin one failing item of a
// batch of n: two for each halving.
std::size_t halving_bound(std::size_t n) {
  // For 20 items, log2 is about 4.32, rounded up to 5 halvings, so 10 requests. For 5 items it is
  // 3 halvings, so 6.
  return 2 * static_cast<std::size_t>(std::ceil(std::log2(static_cast<double>(n))));
}

// The bad numbers must be listed in input order, because the refused items are compared with them
// by position.
struct RejectionCase {
  std::string name;
  std::vector<std::uint64_t> bad;
  std::string message;
  bool null_data;
};

using RejectedDocuments = ClientTest;

TEST_F(RejectedDocuments, AreHalvedUntilTheFailingItemIsAloneAndRefused) {
  // The cases vary where the bad items fall: inside one batch, at its last place, in two different
  // batches, and side by side, where the halves stay together until the end.
  const std::vector<RejectionCase> cases = {
      {"a validation error for one PR", {7}, k_invalid, false},
      {"a time-out for one PR", {20}, k_went_wrong, true},
      {"validation errors for two PRs of two batches", {3, 33}, k_invalid, false},
      {"time-outs for two PRs of one batch", {1, 2}, k_went_wrong, true},
  };
  const std::vector<std::uint64_t> numbers = range(1, 41);
  for (const RejectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake is shared by the cases, so the rules and requests of the previous case are cleared
    // before new rules are added.
    fake.set_scenario(scenario_for(numbers));
    fake.clear_failures();
    fake.clear_requests();
    for (const std::uint64_t bad : c.bad) {
      // The closing parenthesis is part of the match. Without it the rule for PR 2 would also hit
      // 20 to 29.
      fake.fail(rejecting("pullRequest(number: " + std::to_string(bad) + ")", c.message, c.null_data));
    }
    ApiResult<PrFetch> fetched = client->fetch_prs(refs_of(numbers), "tok");
    ASSERT_TRUE(fetched.ok()) << fetched.error().message;
    std::vector<std::uint64_t> read;
    for (const auto& [ref, node] : fetched->prs) {
      // A refused PR is left out of this list entirely, unlike a missing one, which stays with an
      // absent node.
      EXPECT_TRUE(node.has_value()) << ref.text();
      read.push_back(ref.number);
    }
    std::vector<std::uint64_t> others;
    // The numbers that should have been read, still in input order, so the comparison also checks
    // that halving did not disturb the order.
    std::copy_if(numbers.begin(), numbers.end(), std::back_inserter(others),
                 [&](std::uint64_t n) { return std::find(c.bad.begin(), c.bad.end(), n) == c.bad.end(); });
    EXPECT_EQ(read, others);
    ASSERT_EQ(fetched->refused.size(), c.bad.size());
    for (std::size_t i = 0; i < c.bad.size(); ++i) {
      EXPECT_EQ(fetched->refused[i].first.number, c.bad[i]);
      EXPECT_EQ(fetched->refused[i].second.message, c.message); // GitHub's words, without "GraphQL: "
      EXPECT_EQ(fetched->refused[i].second.reason(), c.message);
    }
    // Three batches (20, 20, 1), and at most two requests a halving for each
    // failing item.
    EXPECT_LE(fake.requests().size(), 3 + c.bad.size() * halving_bound(20));
    for (const std::string& query : queries()) {
      EXPECT_LE(query_aliases(query, 'p').size(), 20u);
    }
  }
}

TEST_F(RejectedDocuments, AValidationErrorOfALonePrRefusesIt) {
  fake.set_scenario(scenario_for({5}));
  // The document already holds a single PR, so there is nothing to halve: one request, and the PR
  // is refused. The call still succeeds, though no PR was read.
  fake.fail(rejecting("", k_invalid, false));
  ApiResult<PrFetch> fetched = client->fetch_prs(refs_of({5}), "tok");
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;
  EXPECT_TRUE(fetched->prs.empty());
  ASSERT_EQ(fetched->refused.size(), 1u);
  EXPECT_EQ(fetched->refused[0].second.message, k_invalid);
  EXPECT_EQ(fake.requests().size(), 1u);
}

// A time-out pinned on nothing (GitHub answered no batch of the call) is not
// one item's fault: the item is skipped, or the call fails when it goes on.
TEST_F(RejectedDocuments, TimeOutsOfEveryDocumentAreNotPinnedOnItems) {
  fake.set_scenario(scenario_for(range(1, 20)));
  fake.fail(rejecting("", k_went_wrong, true));
  ApiResult<PrFetch> fetched = client->fetch_prs(refs_of(range(1, 20)), "tok");
  ASSERT_FALSE(fetched.ok());
  // An error of the whole call keeps the "GraphQL: " prefix that a refused item's message drops.
  EXPECT_EQ(fetched.error().message, "GraphQL: " + k_went_wrong);
  EXPECT_TRUE(fetched.error().transient);
  EXPECT_EQ(fake.requests().size(), 5u); // the fifth time-out in a row ends the call

  // Only the recorded requests are cleared; the time-out rule stays in force for the single PR
  // below.
  fake.clear_requests();
  fetched = client->fetch_prs(refs_of({3}), "tok");
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;
  EXPECT_TRUE(fetched->prs.empty());
  // The skipped PR is in neither list, so a caller must not take its absence as a refusal.
  EXPECT_TRUE(fetched->refused.empty());
  EXPECT_EQ(fake.requests().size(), 1u);
}

// Every document invalid (a document GitHub no longer takes): the halving
// stops at its cap and the call fails, as nothing was answered.
TEST_F(RejectedDocuments, HalvingStopsAtItsCapAndAnAllFailingCallFails) {
  // 80 PRs make four batches. Halving each of them down to single items would take 39 requests a
  // batch, 156 in all, so the limit of 36 below holds only if the cap works.
  const std::vector<std::uint64_t> numbers = range(1, 80);
  fake.set_scenario(scenario_for(numbers));
  fake.fail(rejecting("", k_invalid, false));
  ApiResult<PrFetch> fetched = client->fetch_prs(refs_of(numbers), "tok");
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error().message, "GraphQL: " + k_invalid);
  EXPECT_FALSE(fetched.error().rate_limited);
  EXPECT_LE(fake.requests().size(), 4u + 32u);
}

TEST_F(RejectedDocuments, CommitsAreHalvedAlike) {
  Json commits = Json::array();
  std::vector<CommitRef> refs;
  for (int i = 0; i < 5; ++i) {
    // Full 40-character ids that differ in the last digit alone, so the rule below matches exactly
    // one commit.
    const std::string oid = std::string(39, 'a') + std::to_string(i);
    commits.push_back(Json{{"oid", oid}});
    refs.push_back({"acme", "web", oid});
  }
  fake.set_scenario(Json{{"commits", {{"acme/web", commits}}}});
  fake.fail(rejecting(refs[3].sha, k_went_wrong, true));
  ApiResult<CommitFetch> fetched = client->fetch_commits(refs, "tok");
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;
  ASSERT_EQ(fetched->commits.size(), 4u);
  for (const auto& [ref, node] : fetched->commits) {
    EXPECT_NE(ref.sha, refs[3].sha);
    // Ties each node to its ref: after the halves are joined again, a shifted position would show
    // up here.
    EXPECT_EQ(json_at(node, {"object", "oid"}), ref.sha);
  }
  ASSERT_EQ(fetched->refused.size(), 1u);
  EXPECT_EQ(fetched->refused[0].first, refs[3]);
  EXPECT_EQ(fetched->refused[0].second.message, k_went_wrong);
  // One batch of five, then at most six requests for the halving: seven in all.
  EXPECT_LE(fake.requests().size(), 1 + halving_bound(5));
}

TEST(RejectedDocumentRunner, ARateLimitStillFailsTheCallAtOnce) {
  const BatchPlan plan{4, "x", "", [](std::size_t position, std::size_t) { return std::to_string(position); }};
  // Atomic, so that the count stays right if the runner calls the sender from worker threads.
  std::atomic<int> calls{0};
  const BatchSender send = [&](const std::string&) -> ApiResult<GraphqlAnswer> {
    ++calls;
    // A rate limit concerns the whole account, not one item, so halving would only spend more
    // requests. The single call counted below shows that none was made.
    return fail(ApiError{.message = "GraphQL: API rate limit exceeded", .rate_limited = true});
  };
  ApiResult<BatchAnswers> answers = run_batches(4, plan, send);
  ASSERT_FALSE(answers.ok());
  EXPECT_TRUE(answers.error().rate_limited);
  EXPECT_EQ(calls.load(), 1);
}

using PrMediaType = ClientTest;

TEST_F(PrMediaType, ThePrDocumentsAskForTheMergeInfoPreview) {
  // One scenario serves all four reads below, so each gets a real answer and sends one request.
  Json scenario = scenario_for({1});
  scenario["contexts"]["acme/web#1"] = Json::array();
  scenario["commits"]["acme/web"] = Json::array({Json{{"oid", std::string(40, 'c')}}});
  scenario["search"] = Json::array({"acme/web#1"});
  fake.set_scenario(scenario);
  // The order of these four calls is the order of the expected headers further down, since the
  // requests are compared by index.
  ASSERT_TRUE(client->fetch_prs(refs_of({1}), "tok").ok());
  ASSERT_TRUE(client->failing_checks(refs_of({1}), "tok").ok());
  ASSERT_TRUE(client->fetch_commits({{"acme", "web", std::string(40, 'c')}}, "tok").ok());
  ASSERT_TRUE(client->search_prs("is:pr", "tok").ok());
  const std::vector<RecordedRequest> requests = fake.requests();
  ASSERT_EQ(requests.size(), 4u);
  const std::string preview = "application/vnd.github.merge-info-preview+json";
  const std::string usual = "application/vnd.github+json";
  // The PR fetch and the failing checks ask for the preview; the commit fetch and the search keep
  // the usual type.
  const std::string expected[] = {preview, preview, usual, usual};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].header("accept"), expected[i]);
    // Counts the headers by lower-cased name, as HTTP header names ignore case and a lookup by
    // name might hide a second one.
    const auto accepts = std::count_if(requests[i].headers.begin(), requests[i].headers.end(),
                                       [](const auto& h) { return to_lower_ascii(h.first) == "accept"; });
    EXPECT_EQ(accepts, 1); // in place of the usual one, not beside it
    EXPECT_EQ(requests[i].header("authorization"), "bearer tok");
  }
}

TEST(EnterpriseVersion, OlderThanTheOldestSupportedIsSaid) {
  // The message names major and minor only, so 3.8.2 and 3.8 give the same text, and surrounding
  // white space is ignored. Text that does not start with two numbers, such as "3", "v3.8" or
  // "3.x", gives no problem, as nothing can be concluded from it.
  const struct {
    std::string installed;
    std::optional<std::string> problem;
  } cases[] = {
      {"3.8.2", "GitHub Enterprise Server 3.8 is older than vantle supports (3.9)"},
      {"3.8", "GitHub Enterprise Server 3.8 is older than vantle supports (3.9)"},
      {"2.22.1", "GitHub Enterprise Server 2.22 is older than vantle supports (3.9)"},
      {" 3.0.0\n", "GitHub Enterprise Server 3.0 is older than vantle supports (3.9)"},
      {"3.9.0", std::nullopt},
      {"3.10.4", std::nullopt}, // compared as numbers, not as text
      {"3.14.0.rc1", std::nullopt},
      {"4.0", std::nullopt},
      {"", std::nullopt},
      {"3", std::nullopt},
      {"v3.8", std::nullopt},
      {"3.x", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enterprise_version_problem(c.installed), c.problem) << c.installed;
  }
  // Letter case and a port do not matter. A host under ghe.com is GitHub's own cloud, but the name
  // must end that way: ghe.com.example.org is a server.
  EXPECT_FALSE(is_enterprise_server("github.com"));
  EXPECT_FALSE(is_enterprise_server("GitHub.com:443"));
  EXPECT_FALSE(is_enterprise_server("acme.ghe.com"));
  EXPECT_TRUE(is_enterprise_server("ghe.example.com"));
  EXPECT_TRUE(is_enterprise_server("ghe.com.example.org"));
}

TEST(EnterpriseVersion, TheClientReadsMetaOnceForAnEnterpriseServerOnly) {
  // The old version is offered in both places, so a client that should not ask would be caught by
  // a problem text as well as by an extra request.
  FakeGitHub fake(
      Json{{"enterprise", {{"meta", {{"installed_version", "3.8.7"}}}}}, {"meta", {{"installed_version", "3.8.7"}}}});
  const auto transport = std::make_shared<CurlTransport>();
  // The three clients share the fake and the transport and differ only in host, so the host alone
  // decides whether the check is made.
  HttpGitHubClient enterprise(transport, endpoints_under(fake.base_url(), "ghe.example.com"), "ghe.example.com");
  HttpGitHubClient dotcom(transport, endpoints_under(fake.base_url(), "github.com"), "github.com");
  HttpGitHubClient cloud(transport, endpoints_under(fake.base_url(), "acme.ghe.com"), "acme.ghe.com");
  const std::string problem = "GitHub Enterprise Server 3.8 is older than vantle supports (3.9)";
  EXPECT_EQ(enterprise.enterprise_version_check("tok"), problem);
  // The second call repeats the answer without a request: the single one counted below belongs to
  // the first call.
  EXPECT_EQ(enterprise.enterprise_version_check("tok"), problem);
  EXPECT_EQ(dotcom.enterprise_version_check("tok"), std::nullopt);
  EXPECT_EQ(cloud.enterprise_version_check("tok"), std::nullopt);
  const std::vector<RecordedRequest> requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/v3/meta");

  // A version that cannot be read yet says nothing, and is asked again.
  FakeGitHub silent(Json::object());
  HttpGitHubClient unread(transport, endpoints_under(silent.base_url(), "ghe.example.com"), "ghe.example.com");
  EXPECT_EQ(unread.enterprise_version_check("tok"), std::nullopt);
  silent.set_scenario(Json{{"enterprise", {{"meta", {{"installed_version", "3.12.1"}}}}}});
  EXPECT_EQ(unread.enterprise_version_check("tok"), std::nullopt);
  // 3.2.1 would be too old, so it would be reported if the client asked again.
  silent.set_scenario(Json{{"enterprise", {{"meta", {{"installed_version", "3.2.1"}}}}}});
  EXPECT_EQ(unread.enterprise_version_check("tok"), std::nullopt); // 3.12 was read, and is kept
  // One request that read nothing and one that read 3.12.1; the third check sent none.
  EXPECT_EQ(silent.requests().size(), 2u);
}

} // namespace
} // namespace vantle::test
