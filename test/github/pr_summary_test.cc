#include "github/pr_summary.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

Json parse(const std::string& text) { return Json::parse(text); }

// A PR node whose head commit carries the given rollup and check suites
// (both JSON texts; "null" leaves them out).
Json node_with_checks(const std::string& rollup, const std::string& suites) {
  return parse(R"({"commits": {"nodes": [{"commit": {"statusCheckRollup": )" + rollup + R"(, "checkSuites": )" +
               suites + "}}]}}");
}

std::string suites_of(const std::string& nodes, bool more = false) {
  return std::string(R"({"pageInfo": {"hasNextPage": )") + (more ? "true" : "false") + R"(}, "nodes": )" + nodes + "}";
}

TEST(SummarizePr, ChecksRule) {
  const std::string running_pr = R"([{"status": "IN_PROGRESS", "workflowRun": {"event": "pull_request"}}])";
  const std::string running_schedule = R"([{"status": "IN_PROGRESS", "workflowRun": {"event": "schedule"}}])";
  const std::string queued_push = R"([{"status": "QUEUED", "workflowRun": {"event": "push"}}])";
  const std::string app_suite = R"([{"status": "QUEUED", "workflowRun": null}])";
  const std::string done_push = R"([null, {"status": "COMPLETED", "workflowRun": {"event": "push"}}])";
  const std::optional<std::string> absent;
  struct Case {
    std::string rollup;
    std::string suites;
    std::optional<std::string> checks;
  };
  const std::vector<Case> cases = {
      {R"({"state": "SUCCESS"})", suites_of(running_pr), "PENDING"},
      {R"({"state": "SUCCESS"})", suites_of(running_schedule), "SUCCESS"},
      {R"({"state": "SUCCESS"})", suites_of(app_suite), "SUCCESS"},
      {R"({"state": "SUCCESS"})", suites_of(done_push), "SUCCESS"},
      {R"({"state": "SUCCESS"})", suites_of("[]", true), "PENDING"},
      {R"({"state": "SUCCESS"})", "null", "SUCCESS"},
      {"null", "null", absent},
      {"null", suites_of("[]"), absent},
      {"null", suites_of(queued_push), "PENDING"},
      {R"({"state": 5})", suites_of(running_schedule), absent},
      {R"({"state": "FAILURE"})", suites_of(running_pr, true), "FAILURE"},
      {R"({"state": "ERROR"})", suites_of("[]"), "ERROR"},
      {R"({"state": "PENDING"})", suites_of("[]"), "PENDING"},
      {R"({"state": ""})", suites_of(running_pr, true), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summarize_pr(node_with_checks(c.rollup, c.suites)).checks, c.checks) << c.rollup << " " << c.suites;
  }
  EXPECT_EQ(summarize_pr(parse("{}")).checks, absent);
  EXPECT_EQ(summarize_pr(parse(R"({"commits": {"nodes": []}})")).checks, absent);
}

Json node_with_reviews(const std::string& reviews) {
  return parse(R"({"headRefOid": "headsha0123456789", "reviewDecision": "APPROVED",
                   "commits": {"nodes": [{"commit": {"committedDate": "2024-05-01T10:00:00Z"}}]},
                   "latestReviews": {"nodes": )" +
               reviews + "}}");
}

TEST(SummarizePr, ApprovalMustCoverTheHead) {
  struct Case {
    std::string review;
    bool approved_head;
  };
  const std::vector<Case> cases = {
      {R"({"state": "APPROVED", "commit": {"oid": "headsha0123456789"}, "submittedAt": "2024-05-01T10:00:00Z"})", true},
      {R"({"state": "APPROVED", "commit": {"oid": "headsha0123456789"}, "submittedAt": "2024-05-02T00:00:00Z"})", true},
      // An approval of an older commit, or one given before the head was committed.
      {R"({"state": "APPROVED", "commit": {"oid": "oldsha"}, "submittedAt": "2024-05-02T00:00:00Z"})", false},
      {R"({"state": "APPROVED", "commit": {"oid": "headsha0123456789"}, "submittedAt": "2024-04-30T00:00:00Z"})",
       false},
      {R"({"state": "APPROVED", "commit": {"oid": "headsha0123456789"}, "submittedAt": null})", false},
      {R"({"state": "COMMENTED", "commit": {"oid": "headsha0123456789"}, "submittedAt": "2024-05-02T00:00:00Z"})",
       false},
      {R"({"state": "APPROVED", "commit": null, "submittedAt": "2024-05-02T00:00:00Z"})", false},
  };
  for (const Case& c : cases) {
    const Summary s = summarize_pr(node_with_reviews("[null, " + c.review + "]"));
    EXPECT_EQ(s.approved_head, c.approved_head) << c.review;
    EXPECT_EQ(s.review, "APPROVED");
  }
  EXPECT_FALSE(summarize_pr(node_with_reviews("null")).approved_head);
}

TEST(SummarizePr, ReviewsAreRenderedAndSorted) {
  const Summary s = summarize_pr(node_with_reviews(R"([
      {"author": {"login": "zed"}, "state": "APPROVED", "submittedAt": "2024-05-02T00:00:00Z"},
      null,
      {"author": null, "state": "COMMENTED", "submittedAt": "2024-05-01T00:00:00Z"},
      {"author": {"login": "bob"}, "state": "CHANGES_REQUESTED", "submittedAt": null},
      {"author": {"name": "x"}, "state": {"a": [1, 2]}},
      {"author": {"login": 7}, "state": 1.5, "submittedAt": true},
      {"author": {"login": null}, "state": "APPROVED", "submittedAt": "t"}
  ])"));
  EXPECT_EQ(s.reviews, (std::vector<std::string>{
                           "7:1.5@true",
                           "?:COMMENTED@2024-05-01T00:00:00Z",
                           "?:{\"a\":[1,2]}@None",
                           "None:APPROVED@t",
                           "bob:CHANGES_REQUESTED@None",
                           "zed:APPROVED@2024-05-02T00:00:00Z",
                       }));
  EXPECT_TRUE(summarize_pr(node_with_reviews(R"({"0": {}})")).reviews.empty());
}

TEST(SummarizePr, PlainFields) {
  const Summary s = summarize_pr(parse(R"({
      "number": 12, "title": "Add things", "url": "https://github.com/acme/web/pull/12",
      "state": "OPEN", "isDraft": true, "mergeable": "MERGEABLE", "mergeStateStatus": "CLEAN",
      "reviewDecision": null, "headRefOid": "0123456789abcdef0123", "baseRefName": "main"})"));
  EXPECT_EQ(s.state, "OPEN");
  EXPECT_TRUE(s.draft);
  EXPECT_EQ(s.review, std::nullopt);
  EXPECT_EQ(s.mergeable, "MERGEABLE");
  EXPECT_EQ(s.merge_state, "CLEAN");
  EXPECT_EQ(s.head, "0123456789");
  EXPECT_EQ(s.base, "main");
  EXPECT_EQ(s.title, "Add things");
  EXPECT_EQ(s.url, "https://github.com/acme/web/pull/12");

  // Mistyped members fall back; an empty string is still a text.
  const Summary odd = summarize_pr(parse(R"({"state": 1, "isDraft": "no", "headRefOid": 5, "title": ""})"));
  EXPECT_EQ(odd.state, std::nullopt);
  EXPECT_TRUE(odd.draft); // any non-empty value counts
  EXPECT_EQ(odd.head, "");
  EXPECT_EQ(odd.title, "");
  EXPECT_EQ(summarize_pr(parse("null")), Summary{});
  EXPECT_EQ(summarize_pr(parse(R"({"headRefOid": "abc"})")).head, "abc");
}

} // namespace
} // namespace vantle
