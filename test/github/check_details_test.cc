// The check details of failing and pending PRs (required verdict, titles,
// annotations, workflow runs) and the merge queue fields, against the fake
// GitHub, including a server whose schema lacks the new fields.
#include <gtest/gtest.h>

#include "github/client_fixture.h"
#include "github/pr_summary.h"

namespace vantle::test {
namespace {

Json run(const std::string& name, const Json& status, const Json& conclusion, const Json& required) {
  return Json{{"__typename", "CheckRun"}, {"name", name},           {"status", status},
              {"conclusion", conclusion}, {"isRequired", required}, {"detailsUrl", "https://ci/" + name}};
}

Json status_context(const std::string& name, const std::string& state, bool required) {
  return Json{{"__typename", "StatusContext"}, {"context", name}, {"state", state}, {"isRequired", required}};
}

using CheckDetailsTest = ClientTest;

// The verdict of the required checks over the contexts of the head.
TEST_F(CheckDetailsTest, TheRequiredVerdictOfEachMixOfContexts) {
  const Json pass_req = run("build", "COMPLETED", "SUCCESS", true);
  const Json fail_opt = run("lint", "COMPLETED", "FAILURE", false);
  const Json fail_req = run("test", "COMPLETED", "FAILURE", true);
  const Json pend_req = run("e2e", "IN_PROGRESS", nullptr, true);
  const Json pend_opt = run("docs", "QUEUED", nullptr, false);
  const struct {
    const char* name;
    Json contexts;
    std::optional<std::string> verdict;
  } cases[] = {
      {"required passed, optional failed", Json::array({pass_req, fail_opt}), "SUCCESS"},
      {"a required run failed", Json::array({pass_req, fail_req, fail_opt}), "FAILURE"},
      {"a required run still running", Json::array({pass_req, pend_req, fail_opt}), "PENDING"},
      {"failure outweighs pending", Json::array({pend_req, fail_req}), "FAILURE"},
      {"none required", Json::array({fail_opt, pend_opt}), "NONE"},
      {"a required status context failed", Json::array({pass_req, status_context("ci/x", "ERROR", true)}), "FAILURE"},
      {"a required status context pending", Json::array({status_context("ci/x", "PENDING", true)}), "PENDING"},
      {"a required status context passed", Json::array({status_context("ci/x", "SUCCESS", true), fail_opt}), "SUCCESS"},
      {"a context that does not say", Json::array({pass_req, Json{{"__typename", "CheckRun"}, {"name", "x"}}}),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.set_scenario(Json{{"prs", {{"acme/web#1", Json::object()}}}, {"contexts", {{"acme/web#1", c.contexts}}}});
    ApiResult<CheckDetails> details = client->check_details({{"acme", "web", 1}}, {}, "tok");
    ASSERT_TRUE(details.ok()) << details.error().message;
    ASSERT_EQ(details->size(), 1u);
    EXPECT_EQ((*details)[0].second.required, c.verdict);
    // The same for a pending PR, which asks only what the verdict needs.
    ApiResult<CheckDetails> pending = client->check_details({}, {{"acme", "web", 1}}, "tok");
    ASSERT_TRUE(pending.ok()) << pending.error().message;
    ASSERT_EQ(pending->size(), 1u);
    EXPECT_EQ((*pending)[0].second.required, c.verdict);
  }
  const auto sent = queries();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_NE(sent[0].find("isRequired(pullRequestNumber: 1) title summary"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find("annotations(first: 3)"), std::string::npos);
  EXPECT_NE(sent[1].find("isRequired(pullRequestNumber: 1) }"), std::string::npos) << sent[1];
  EXPECT_EQ(sent[1].find("annotations"), std::string::npos); // a pending PR costs no annotations
}

// Titles, summaries and annotations are cut and made terminal-safe; only
// the first six failing check runs get them, three annotations each.
TEST_F(CheckDetailsTest, DetailsAreCappedEscapedAndLimited) {
  Json contexts = Json::array();
  for (int i = 0; i < 8; ++i) {
    Json r = run("job" + std::to_string(i), "COMPLETED", "FAILURE", i != 0);
    r["title"] = "Title \x1b]0;owned\x07 " + std::to_string(i);
    r["summary"] = "\n  first line of " + std::to_string(i) + "\nsecond line";
    Json notes = Json::array();
    for (int a = 0; a < 5; ++a) {
      notes.push_back(Json{{"message", std::string(500, 'm')},
                           {"path", "src/a.cc"},
                           {"location", {{"start", {{"line", 10 + a}}}}},
                           {"annotationLevel", "FAILURE"}});
    }
    r["annotations"] = Json{{"nodes", notes}};
    r["checkSuite"] = Json{{"workflowRun", {{"databaseId", 9000 + i}}}};
    contexts.push_back(r);
  }
  fake.set_scenario(Json{{"prs", {{"acme/web#1", Json::object()}}}, {"contexts", {{"acme/web#1", contexts}}}});
  ApiResult<CheckDetails> details = client->check_details({{"acme", "web", 1}}, {}, "tok");
  ASSERT_TRUE(details.ok()) << details.error().message;
  const std::vector<Failing>& failing = (*details)[0].second.failing;
  ASSERT_EQ(failing.size(), 8u);
  EXPECT_EQ(failing[0].required, false);
  EXPECT_EQ(failing[1].required, true);
  EXPECT_EQ(failing[0].title, "Title \\x1b]0;owned\\x07 0");
  EXPECT_EQ(failing[0].summary, "first line of 0");
  ASSERT_EQ(failing[0].annotations.size(), 3u);
  EXPECT_EQ(failing[0].annotations[2].where, "src/a.cc:12");
  EXPECT_EQ(failing[0].annotations[0].level, "FAILURE");
  EXPECT_LT(failing[0].annotations[0].message.size(), 250u);
  EXPECT_EQ(failing[0].run_id, 9000);
  EXPECT_EQ(failing[5].run_id, 9005);
  EXPECT_FALSE(failing[6].title.has_value()); // past the six shown
  EXPECT_TRUE(failing[6].annotations.empty());
  EXPECT_FALSE(failing[6].run_id.has_value());
  EXPECT_EQ((*details)[0].second.required, "FAILURE");
}

// A server without isRequired: one rejected document, then the old failing
// checks document for good, and the verdict "UNKNOWN".
TEST_F(CheckDetailsTest, AServerWithoutTheFieldsSaysUnknown) {
  fake.set_scenario(Json{{"lacks", {"isRequired"}},
                         {"prs", {{"acme/web#1", Json::object()}}},
                         {"contexts", {{"acme/web#1", Json::array({run("lint", "COMPLETED", "FAILURE", false)})}}}});
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ApiResult<CheckDetails> details = client->check_details({{"acme", "web", 1}}, {{"acme", "web", 2}}, "tok");
    ASSERT_TRUE(details.ok()) << details.error().message;
    ASSERT_EQ(details->size(), 2u);
    EXPECT_EQ((*details)[0].second.required, "UNKNOWN");
    ASSERT_EQ((*details)[0].second.failing.size(), 1u);
    EXPECT_EQ((*details)[0].second.failing[0].name, "lint");
    EXPECT_EQ((*details)[1].second.required, "UNKNOWN");
  }
  const auto sent = queries();
  ASSERT_EQ(sent.size(), 3u); // rejected once, then the old document each time
  EXPECT_NE(sent[0].find("isRequired"), std::string::npos);
  EXPECT_EQ(sent[1].find("isRequired"), std::string::npos);
  EXPECT_EQ(sent[2].find("isRequired"), std::string::npos);
}

// The merge queue fields in the batch read; a server without them gets the
// document without them, from then on.
TEST_F(CheckDetailsTest, MergeQueueFieldsAndAServerWithoutThem) {
  Json node{
      {"state", "OPEN"},
      {"isInMergeQueue", true},
      {"mergeQueueEntry",
       {{"state", "QUEUED"}, {"position", 3}, {"estimatedTimeToMerge", 700}, {"enqueuedAt", "2024-05-01T10:00:00Z"}}}};
  fake.set_scenario(Json{{"prs", {{"acme/web#1", node}}}});
  ApiResult<PrFetch> fetched = client->fetch_prs({{"acme", "web", 1}}, "tok");
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;
  ASSERT_EQ(fetched->prs.size(), 1u);
  const Summary s = summarize_pr(*fetched->prs[0].second);
  ASSERT_TRUE(s.merge_queue.has_value());
  EXPECT_EQ(*s.merge_queue, (MergeQueueEntry{"QUEUED", 3, 700, "2024-05-01T10:00:00Z"}));

  fake.set_scenario(Json{{"lacks", {"isInMergeQueue"}}, {"prs", {{"acme/web#1", node}}}});
  fake.clear_requests();
  for (int round = 0; round < 2; ++round) {
    fetched = client->fetch_prs({{"acme", "web", 1}, {"acme", "web", 1}}, "tok");
    ASSERT_TRUE(fetched.ok()) << fetched.error().message;
    ASSERT_EQ(fetched->prs.size(), 2u);
    EXPECT_TRUE(fetched->prs[0].second.has_value());
  }
  const auto sent = queries();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_NE(sent.front().find("isInMergeQueue"), std::string::npos);
  EXPECT_EQ(sent.back().find("isInMergeQueue"), std::string::npos);
  // Once known, no document asks again.
  std::size_t asking = 0;
  for (const std::string& q : sent) {
    asking += q.find("isInMergeQueue") != std::string::npos ? 1 : 0;
  }
  EXPECT_LE(asking, 3u); // the first document and its two halves
}

} // namespace
} // namespace vantle::test
