// GitHub's errors per alias: the transport files each under the alias its
// path begins with, and the batch reads tell an item GitHub refused from one
// it does not have.
#include <gtest/gtest.h>

#include "github/batch.h"
#include "github/client_fixture.h"
#include "github/transport.h"

namespace vantle::test {
namespace {

const std::string k_saml =
    "Resource protected by organization SAML enforcement. You must grant your OAuth token access to this organization.";

Json refusal(const std::string& type, const std::string& message) { return {{"type", type}, {"message", message}}; }

using AliasErrors = ClientTest;

TEST_F(AliasErrors, EachErrorIsFiledUnderTheAliasItsPathBeginsWith) {
  const std::string body = R"({"data":{"p0":null,"p1":{"pullRequest":null},"p2":{"x":1}},"errors":[
      {"type":"FORBIDDEN","path":["p0"],"message":"SAML"},
      {"type":"NOT_FOUND","path":["p1","pullRequest"],"message":"no PR"},
      {"path":["p0","pullRequest","commits"],"message":"timeout"},
      {"message":"no path"},
      {"path":[3,"p2"],"message":"a number first"},
      {"path":[],"message":"empty path"},
      {"type":"FORBIDDEN","path":"p2","message":"not a list"}]})";
  fake.fail(FailRule{.kind = FailRule::Kind::status, .times = 2, .status = 200, .body = body});
  CurlTransport transport;
  ApiResult<GraphqlAnswer> answer =
      graphql_answer(transport, fake.base_url() + "/graphql", "query { x }", Json::object(), "tok");
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(answer->data, Json::parse(body).at("data"));
  const std::map<std::string, std::vector<GraphqlError>> expected = {
      {"p0", {{"FORBIDDEN", "SAML"}, {"", "timeout"}}},
      {"p1", {{"NOT_FOUND", "no PR"}}},
  };
  EXPECT_EQ(answer->alias_errors, expected);
  // Callers that need only the data see it as before.
  ApiResult<Json> data = graphql(transport, fake.base_url() + "/graphql", "query { x }", Json::object(), "tok");
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(*data, Json::parse(body).at("data"));
}

TEST(AliasErrorRules, NotFoundMeansAbsentATimeOutTransientAnyOtherErrorARefusal) {
  const GraphqlError not_found{"NOT_FOUND", "gone"};
  const GraphqlError forbidden{"FORBIDDEN", "SAML"};
  const GraphqlError untyped{"", "timeout"};
  EXPECT_EQ(refusal_of({}), std::nullopt);
  EXPECT_EQ(refusal_of({not_found}), std::nullopt);
  EXPECT_EQ(refusal_of({untyped}), std::nullopt);
  EXPECT_EQ(refusal_of({not_found, untyped, forbidden}), forbidden);
  EXPECT_TRUE(says_not_found({forbidden, not_found}));
  EXPECT_FALSE(says_not_found({forbidden, untyped}));
  EXPECT_TRUE(says_transient({not_found, untyped}));
  EXPECT_FALSE(says_transient({not_found, forbidden}));
  EXPECT_FALSE(says_transient({}));
  EXPECT_EQ(untyped.reason(), "timeout");
  EXPECT_EQ((GraphqlError{"FORBIDDEN", ""}).reason(), "FORBIDDEN");
  EXPECT_EQ((GraphqlError{}).reason(), "no reason given");
}

TEST(AliasErrorRules, AnErrorWithoutATypeOrThatSaysTimeOutIsTransient) {
  const std::string k_went_wrong =
      "Something went wrong while executing your query. This may be the result of a timeout, or it could be a GitHub "
      "bug.";
  const struct {
    GraphqlError error;
    bool transient;
  } cases[] = {
      {{"", k_went_wrong}, true},
      {{"", "Resource protected by organization SAML enforcement."}, true}, // no type: nothing settled
      {{"", ""}, true},
      {{"SERVICE_UNAVAILABLE", "The request timed out."}, true},
      {{"INTERNAL", "Query TIMEOUT reached"}, true},
      {{"FORBIDDEN", "a time-out of the search"}, true},
      {{"FORBIDDEN", "Resource protected by organization SAML enforcement."}, false},
      {{"NOT_FOUND", "Could not resolve to a PullRequest with the number of 3."}, false},
      {{"MAX_NODE_LIMIT_EXCEEDED", "too many nodes"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.type + ": " + c.error.message);
    EXPECT_EQ(is_transient_alias_error(c.error), c.transient);
    EXPECT_EQ(says_transient({c.error}), c.transient);
    const bool refusal = !c.transient && c.error.type != "NOT_FOUND";
    EXPECT_EQ(refusal_of({c.error}).has_value(), refusal);
  }
}

TEST_F(AliasErrors, PrsRefusedMissingAndAnsweredInOneBatch) {
  Json scenario = {{"prs",
                    {{"acme/web#1", {{"number", 1}}},
                     {"acme/web#2", {{"number", 2}}},
                     {"acme/web#3", {{"number", 3}}},
                     {"acme/web#5", {{"number", 5}}}}},
                   {"refuse",
                    {{"acme/web#2", refusal("FORBIDDEN", k_saml)},
                     {"acme/web#3", refusal("NOT_FOUND", "Could not resolve to a PullRequest with the number of 3.")},
                     {"acme/web#5", {{"message", "timeout"}, {"path", {"pullRequest", "commits"}}}}}}};
  fake.set_scenario(scenario);
  const std::vector<PrRef> refs = {
      {"acme", "web", 1}, {"acme", "web", 2}, {"acme", "web", 3}, {"acme", "web", 4}, {"acme", "web", 5}};
  ApiResult<PrFetch> fetched = client->fetch_prs(refs, "tok");
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;
  ASSERT_EQ(fetched->prs.size(), 3u);
  EXPECT_EQ(fetched->prs[0].first, refs[0]);
  EXPECT_TRUE(fetched->prs[0].second.has_value());
  EXPECT_EQ(fetched->prs[1].first, refs[2]);
  EXPECT_FALSE(fetched->prs[1].second.has_value());
  EXPECT_EQ(fetched->prs[2].first, refs[3]); // unknown to the fake: null with NOT_FOUND
  EXPECT_FALSE(fetched->prs[2].second.has_value());
  EXPECT_EQ(fetched->not_found, (std::set<PrRef>{refs[2], refs[3]}));
  // A timed-out field leaves the PR out of this read: its answer is
  // partial, and the next read may well get it whole. It is not refused.
  const std::vector<std::pair<PrRef, GraphqlError>> refused = {{refs[1], {"FORBIDDEN", k_saml}}};
  EXPECT_EQ(fetched->refused, refused);

  // The failing checks of a refused PR are left out, not read as none.
  ApiResult<FailingChecks> failing = client->failing_checks({refs[0], refs[1]}, "tok");
  ASSERT_TRUE(failing.ok());
  ASSERT_EQ(failing->size(), 1u);
  EXPECT_EQ(failing->front().first, refs[0]);
  // Nor are those of one whose answer timed out in part.
  fake.update_scenario([](Json& s) { s["refuse"]["acme/web#1"] = {{"message", "timeout"}}; });
  failing = client->failing_checks({refs[0], refs[1]}, "tok");
  ASSERT_TRUE(failing.ok());
  EXPECT_TRUE(failing->empty());
}

TEST_F(AliasErrors, CommitsOfARefusingOrganisationAreRefusedNotMissing) {
  const std::string sha = "3f2a9c1b0d4e5f60718293a4b5c6d7e8f9012345";
  fake.set_scenario(
      {{"commits", {{"acme/web", Json::array({Json{{"oid", sha}}})}, {"zeta/api", Json::array({Json{{"oid", sha}}})}}},
       {"refuse", {{"acme/web", refusal("FORBIDDEN", k_saml)}}}});
  const std::vector<CommitRef> refs = {{"acme", "web", sha}, {"zeta", "api", sha}, {"zeta", "api", "0123456"}};
  ApiResult<CommitFetch> fetched = client->fetch_commits(refs, "tok");
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;
  ASSERT_EQ(fetched->commits.size(), 2u);
  EXPECT_EQ(fetched->commits[0].first, refs[1]);
  EXPECT_EQ(fetched->commits[1].first, refs[2]); // a sha GitHub does not have: a value without an object
  const std::vector<std::pair<CommitRef, GraphqlError>> refused = {{refs[0], {"FORBIDDEN", k_saml}}};
  EXPECT_EQ(fetched->refused, refused);
}

} // namespace
} // namespace vantle::test
