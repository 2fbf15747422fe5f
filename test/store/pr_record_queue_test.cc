// The members of the PR record for required checks, the merge queue and
// failing-check details: written only when present, read back the same,
// records without them unchanged, mistyped ones refused.
#include <gtest/gtest.h>

#include "store/pr_record.h"
#include "util/json.h"
#include "wait/pr_display.h"

namespace vantle {
namespace {

PrRecord plain() {
  PrRecord r;
  r.ref = "acme/web#12";
  r.fetched_at = 1700000000;
  r.summary.state = "OPEN";
  r.summary.checks = "FAILURE";
  r.summary.head = "3f2a9c1b0d";
  r.failing = {{"lint", "FAILURE", "https://ci/lint"}};
  return r;
}

TEST(PrRecordNewMembers, OldRecordsKeepTheirFormAndJson) {
  const PrRecord r = plain();
  const std::string text = to_pretty(pr_record_json(r));
  EXPECT_EQ(text.find("required"), std::string::npos);
  EXPECT_EQ(text.find("merge_queue"), std::string::npos);
  EXPECT_EQ(text.find("annotations"), std::string::npos);
  EXPECT_EQ(
      to_compact(pr_json(r, true)),
      R"({"approved_head":false,"base":null,"checks":"FAILURE","draft":false,"failing":[{"conclusion":"FAILURE",)"
      R"("name":"lint","url":"https://ci/lint"}],"fetched_at":1700000000,"head":"3f2a9c1b0d","merge_state":null,)"
      R"("mergeable":null,"ref":"acme/web#12","review":null,"reviews":[],"state":"OPEN","title":null,"url":null})");
}

TEST(PrRecordNewMembers, RoundTripAndStrictness) {
  PrRecord r = plain();
  r.summary.required = "SUCCESS";
  r.summary.merge_queue = MergeQueueEntry{"QUEUED", 3, 720, "2024-05-01T10:00:00Z"};
  r.summary.left_merge_queue = "UNMERGEABLE";
  r.failing[0].required = false;
  r.failing[0].title = "lint failed";
  r.failing[0].summary = "1 error";
  r.failing[0].annotations = {{"FAILURE", "src/a.cc:3", "expected ';'"}};
  r.failing[0].run_id = 123456;
  const std::string text = to_pretty(pr_record_json(r));
  const std::optional<PrRecord> back = parse_pr_record(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, r);
  // New members at the end of their objects, after the old ones.
  EXPECT_LT(text.find("\"url\""), text.find("\"required\""));
  const struct {
    const char* name;
    std::string from;
    std::string to;
  } bad[] = {
      {"a verdict that is no text", "\"required\": \"SUCCESS\"", "\"required\": 1"},
      {"a queue entry that is no object", "\"merge_queue\": {", "\"merge_queue\": [{"},
      {"a required flag that is no boolean", "\"required\": false", "\"required\": \"no\""},
      {"an annotation that is no object", "\"annotations\": [", "\"annotations\": [1,"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    std::string broken = text;
    const std::size_t at = broken.find(c.from);
    ASSERT_NE(at, std::string::npos);
    broken.replace(at, c.from.size(), c.to);
    EXPECT_FALSE(parse_pr_record(broken).has_value()) << broken;
  }
  // A null queue entry is none.
  std::string none = text;
  const std::size_t start = none.find("\"merge_queue\": {");
  none.replace(start, none.find('}', start) + 1 - start, "\"merge_queue\": null");
  const std::optional<PrRecord> without = parse_pr_record(none);
  ASSERT_TRUE(without.has_value()) << none;
  EXPECT_FALSE(without->summary.merge_queue.has_value());
}

} // namespace
} // namespace vantle
