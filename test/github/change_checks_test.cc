// Change checks over loopback HTTP against the fake GitHub, which answers
// conditional requests as GitHub documents them: an ETag with every full
// answer, 304 with no body when If-None-Match names it, and a mode of a
// server that sends no ETag.
#include "github/change_checks.h"

#include <gtest/gtest.h>

#include "github/curl_transport.h"
#include "github/github_client.h"
#include "support/fake_github.h"

namespace vantle {
namespace {

// Sends change checks through a real CurlTransport to the fake GitHub and looks at both the parsed
// answers and the requests it recorded. A check without an ETag gets a full answer, whose ETag
// goes into the next check of the same path to learn whether anything changed. The scenarios
// differ only in the rollup state and in whether ETags are sent.
const std::string k_head = "a000001000000000000000000000000000000001";

// The rollup changes what the head's checks answer but not the PR's own answer. "etags" is written
// only to turn them off.
Json scenario(const std::string& rollup, bool etags = true) {
  Json pr{{"state", "OPEN"},
          {"isDraft", false},
          {"title", "Change"},
          {"headRefOid", k_head},
          {"mergeStateStatus", "BLOCKED"},
          {"commits", {{"nodes", Json::array({{{"commit", {{"statusCheckRollup", {{"state", rollup}}}}}}})}}}};
  Json out{{"repos", {"acme/web"}}, {"prs", {{"acme/web#1", pr}}}};
  if (!etags) {
    out["etags"] = false;
  }
  return out;
}

class ChangeChecks : public ::testing::Test {
protected:
  // Must be declared before client, which takes its endpoints from fake.base_url(); the fake then
  // also outlives the client.
  test::FakeGitHub fake{scenario("PENDING")};
  HttpGitHubClient client{std::make_shared<CurlTransport>(), endpoints_under(fake.base_url(), "github.com")};

  ApiResult<ConditionalAnswer> check(const std::string& path, const std::optional<std::string>& etag) {
    return client.check_change(path, etag, "t0ken");
  }
};

TEST_F(ChangeChecks, AnUnchangedAnswerIs304WithoutABodyAndAChangeIsAFullAnswer) {
  const std::vector<std::string> paths = {pr_check_path(PrRef("acme", "web", 1)),
                                          head_check_paths("acme", "web", k_head)[0],
                                          head_check_paths("acme", "web", k_head)[1]};
  std::vector<std::string> etags;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    ApiResult<ConditionalAnswer> first = check(path, std::nullopt);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_FALSE(first->not_modified);
    ASSERT_TRUE(first->etag);
    EXPECT_TRUE(first->body.is_object());
    ApiResult<ConditionalAnswer> again = check(path, first->etag);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->not_modified);
    EXPECT_TRUE(again->body.is_null());
    // A 304 has no body but still carries the ETag, ready for the next check.
    EXPECT_EQ(again->etag, first->etag);
    etags.push_back(*first->etag);
  }
  EXPECT_EQ(pr_answer_head(check(paths[0], std::nullopt)->body), k_head);
  fake.set_scenario(scenario("SUCCESS"));
  EXPECT_TRUE(check(paths[0], etags[0])->not_modified); // the PR itself did not change
  // Both head paths change with the rollup while the PR's does not, so checking the PR alone would
  // miss a finished build.
  for (std::size_t i = 1; i < paths.size(); ++i) {
    ApiResult<ConditionalAnswer> changed = check(paths[i], etags[i]);
    ASSERT_TRUE(changed);
    EXPECT_FALSE(changed->not_modified) << paths[i];
    EXPECT_NE(changed->etag, etags[i]);
  }
  // What was sent, and what the fake counts apart: the 304s.
  const std::vector<test::RecordedRequest> sent = fake.requests();
  // Six requests from the loop, one to read the head, one for the PR after the change and two for
  // the head paths make 10. The three repeats in the loop and the unchanged PR make the four 304s.
  ASSERT_EQ(sent.size(), 10u);
  EXPECT_EQ(sent[1].header("If-None-Match"), etags[0]);
  EXPECT_FALSE(sent[0].header("If-None-Match"));
  EXPECT_EQ(sent[1].header("X-GitHub-Api-Version"), std::string(k_rest_api_version));
  const auto not_modified = std::count_if(sent.begin(), sent.end(), [](const auto& r) { return r.status == 304; });
  EXPECT_EQ(not_modified, 4);
}

TEST_F(ChangeChecks, AServerWithoutETagsAnswersInFullEveryTime) {
  fake.set_scenario(scenario("PENDING", false));
  const std::string path = pr_check_path(PrRef("acme", "web", 1));
  // Even when the request names an ETag, such a server answers in full, and the result has none to
  // send next time.
  for (const std::optional<std::string>& etag : {std::optional<std::string>(), std::optional<std::string>("W/\"1\"")}) {
    ApiResult<ConditionalAnswer> answer = check(path, etag);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->not_modified);
    EXPECT_FALSE(answer->etag);
    EXPECT_EQ(pr_answer_head(answer->body), k_head);
  }
}

TEST_F(ChangeChecks, FailuresAreClassified) {
  // The 429 counts as a rate limit even with an empty object for a body. The 403 here has a
  // message that names a secondary limit, and the 404 is an ordinary failure.
  const struct {
    const char* name;
    int status;
    std::string body;
    bool rate_limited;
    std::string message;
  } cases[] = {
      {"not found", 404, R"({"message":"Not Found"})", false, R"(change check HTTP 404: {"message":"Not Found"})"},
      {"secondary limit", 403, R"({"message":"You have exceeded a secondary rate limit"})", true,
       R"(change check HTTP 403: {"message":"You have exceeded a secondary rate limit"})"},
      {"too many", 429, "{}", true, "change check HTTP 429: {}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FailRule rule;
    rule.match = test::FailRule::Match::rest;
    rule.status = c.status;
    rule.body = c.body;
    // One use, so that a rule is spent by its own case and cannot answer the next.
    rule.times = 1;
    fake.fail(rule);
    ApiResult<ConditionalAnswer> answer = check(pr_check_path(PrRef("acme", "web", 1)), std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, c.message);
    EXPECT_EQ(answer.error().rate_limited, c.rate_limited);
    EXPECT_FALSE(answer.error().transient);
  }
}

} // namespace
} // namespace vantle
