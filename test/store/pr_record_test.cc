#include "store/pr_record.h"

#include <limits>

#include <gtest/gtest.h>

#include "store/json_file.h"
#include "store/paths.h"
#include "support/temp.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();

PrRecord full_record() {
  PrRecord r;
  r.ref = "acme/web#12";
  r.fetched_at = 1700000000;
  r.summary.state = "OPEN";
  r.summary.checks = "FAILURE";
  r.summary.mergeable = "MERGEABLE";
  r.summary.merge_state = "BLOCKED";
  r.summary.head = "3f2a9c1b0d";
  r.summary.base = "main";
  r.summary.reviews = {"alice:APPROVED@2024-01-01T00:00:00Z"};
  r.summary.title = "Fix \"quotes\" \\ é";
  r.summary.url = "https://github.com/acme/web/pull/12";
  r.failing = {Failing{"lint", "FAILURE", std::nullopt}};
  r.closed_seen_at = 1700000100;
  return r;
}

const char* const k_full_text = R"json({
  "ref": "acme/web#12",
  "fetched_at": 1700000000,
  "summary": {
    "state": "OPEN",
    "draft": false,
    "checks": "FAILURE",
    "review": null,
    "approved_head": false,
    "mergeable": "MERGEABLE",
    "merge_state": "BLOCKED",
    "head": "3f2a9c1b0d",
    "base": "main",
    "reviews": [
      "alice:APPROVED@2024-01-01T00:00:00Z"
    ],
    "title": "Fix \"quotes\" \\ é",
    "url": "https://github.com/acme/web/pull/12"
  },
  "failing": [
    {
      "name": "lint",
      "conclusion": "FAILURE",
      "url": null
    }
  ],
  "closed_seen_at": 1700000100
})json";

TEST(PrRecord, WritesTheExactFileAndReadsItBack) {
  test::TestHome home;
  const PrRef ref{"acme", "web", 12};
  ASSERT_TRUE(write_pr_record(ref, full_record()));
  const fs::path path = state_home() / "prs" / "acme__web__12.json";
  EXPECT_EQ(read_file(path), k_full_text);
  EXPECT_EQ(load_pr_record(path), full_record());
}

TEST(PrRecord, OpenRecordHasNoClosedSeenAtAndEmptyLists) {
  test::TestHome home;
  PrRecord r;
  r.ref = "acme/web#3";
  r.fetched_at = -5;
  const PrRef ref{"acme", "web", 3};
  ASSERT_TRUE(write_pr_record(ref, r));
  const std::string text = read_file(pr_record_path(ref));
  EXPECT_EQ(text.find("closed_seen_at"), std::string::npos);
  EXPECT_NE(text.find("\"reviews\": []"), std::string::npos);
  EXPECT_NE(text.find("\"failing\": []\n}"), std::string::npos);
  EXPECT_EQ(load_pr_record(pr_record_path(ref)), r);
}

// GitHub's "no such PR" is written right after fetched_at, and only when
// true; the other members keep their usual shape.
TEST(PrRecord, MissingIsWrittenOnlyWhenTrue) {
  test::TestHome home;
  const PrRef ref{"acme", "web", 77};
  PrRecord r;
  r.ref = "acme/web#77";
  r.fetched_at = 1700000000;
  r.missing = true;
  r.closed_seen_at = 1700000000;
  ASSERT_TRUE(write_pr_record(ref, r));
  const std::string text = read_file(pr_record_path(ref));
  EXPECT_EQ(text.rfind("{\n  \"ref\": \"acme/web#77\",\n  \"fetched_at\": 1700000000,\n  \"missing\": true,\n  "
                       "\"summary\": {\n    \"state\": null,",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\"failing\": []"), std::string::npos);
  EXPECT_EQ(load_pr_record(pr_record_path(ref)), r);

  const std::pair<const char*, std::optional<bool>> reads[] = {
      {R"({"missing": true})", true},
      {R"({"missing": false})", false},
      {R"({})", false},
      {R"({"missing": null})", std::nullopt},
      {R"({"missing": "yes"})", std::nullopt},
      {R"({"missing": 1})", std::nullopt},
  };
  for (const auto& [text_in, missing] : reads) {
    const std::optional<PrRecord> read = parse_pr_record(text_in);
    EXPECT_EQ(read ? std::optional<bool>(read->missing) : std::nullopt, missing) << text_in;
  }
  r.missing = false;
  ASSERT_TRUE(write_pr_record(ref, r));
  EXPECT_EQ(read_file(pr_record_path(ref)).find("missing"), std::string::npos);
}

TEST(PrRecord, EmptyObjectLoadsAsAnEmptyRecord) {
  std::optional<PrRecord> r = parse_pr_record(" \n{}\n ");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, PrRecord{});
}

TEST(PrRecord, TimesAreLenient) {
  struct Case {
    const char* text;
    std::int64_t fetched_at;
    std::optional<std::int64_t> closed_seen_at;
  };
  const std::vector<Case> cases = {
      {R"({"fetched_at": 12.9})", 12, std::nullopt},
      {R"({"fetched_at": -12.9})", -12, std::nullopt},
      {R"({"fetched_at": "1700000000"})", 0, std::nullopt},
      {R"({"fetched_at": null, "closed_seen_at": null})", 0, std::nullopt},
      {R"({"fetched_at": true, "closed_seen_at": {"a": 1}})", 0, std::nullopt},
      {R"({"fetched_at": 18446744073709551615, "closed_seen_at": 1e30})", k_max, k_max},
      {R"({"closed_seen_at": -1e30})", 0, std::numeric_limits<std::int64_t>::min()},
      {R"({"closed_seen_at": "5"})", 0, std::nullopt},
      {R"({"closed_seen_at": 5})", 0, 5},
  };
  for (const Case& c : cases) {
    std::optional<PrRecord> r = parse_pr_record(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->fetched_at, c.fetched_at) << c.text;
    EXPECT_EQ(r->closed_seen_at, c.closed_seen_at) << c.text;
  }
}

TEST(PrRecord, ReadRules) {
  const std::vector<std::pair<std::string, bool>> cases = {
      // Types of texts, booleans, arrays and objects are strict.
      {R"({"summary": {"state": null}})", true},
      {R"({"summary": {"state": 5}})", false},
      {R"({"ref": 5})", false},
      {R"({"ref": null})", false},
      {R"({"summary": {"head": null}})", false},
      {R"({"summary": {"draft": "true"}})", false},
      {R"({"summary": {"approved_head": null}})", false},
      {R"({"summary": {"reviews": null}})", false},
      {R"({"summary": {"reviews": ["a", 1]}})", false},
      {R"({"summary": {}})", true},
      {R"({"summary": null})", false},
      {R"({"summary": []})", false},
      {R"({"failing": null})", false},
      {R"({"failing": {}})", false},
      {R"({"failing": [5]})", false},
      {R"({"failing": [{}]})", true},
      {R"({"failing": [{"name": null}]})", false},
      {R"({"failing": [{"name": "x", "conclusion": 1}]})", false},
      {R"({"failing": [{"name": "x", "url": null}]})", true},
      // Unknown members are ignored whatever they hold.
      {R"({"extra": {"deep": [1, {"x": null}]}, "summary": {"more": [true]}, "failing": [{"why": {}}]})", true},
      // A repeated member name anywhere makes the record absent.
      {R"({"ref": "a/b#1", "ref": "a/b#1"})", false},
      {R"({"summary": {"head": "a", "head": "a"}})", false},
      {R"({"failing": [{"name": "a", "name": "b"}]})", false},
      {R"({"extra": {"x": 1, "x": 1}})", false},
      // Exactly one JSON value.
      {"[]", false},
      {"null", false},
      {"", false},
      {"{} {}", false},
      {"{} x", false},
      {R"({"ref": "a/b#1")", false},
      {std::string("{}\0", 3), false},
  };
  for (const auto& [text, loads] : cases) {
    EXPECT_EQ(parse_pr_record(text).has_value(), loads) << text;
  }
  std::optional<PrRecord> missing_reviews = parse_pr_record(R"({"summary": {"head": "abc"}})");
  ASSERT_TRUE(missing_reviews);
  EXPECT_TRUE(missing_reviews->summary.reviews.empty());
  EXPECT_EQ(missing_reviews->summary.head, "abc");
}

TEST(PrRecord, LoadAllSkipsBrokenEmptyAndForeignFiles) {
  test::TestHome home;
  const fs::path prs = state_home() / "prs";
  PrRecord b;
  b.ref = "b/r#2";
  PrRecord a10;
  a10.ref = "a/r#10";
  PrRecord a9;
  a9.ref = "a/r#9";
  write_file(prs / "b__r__2.json", to_pretty(pr_record_json(b)));
  write_file(prs / "a__r__10.json", to_pretty(pr_record_json(a10)));
  write_file(prs / "a__r__9.json", to_pretty(pr_record_json(a9)));
  write_file(prs / "a__r__1.json", R"({"ref": "a/r#1", "fetched_at": 1)");
  write_file(prs / "a__r__1.json.999.tmp", to_pretty(pr_record_json(b)));
  write_file(prs / "c__r__3.json", "{}");
  write_file(prs / "notes.txt", "{\"ref\": \"n/r#1\"}");
  fs::create_directories(prs / "x.json");

  std::vector<std::string> refs;
  for (const PrRecord& r : load_all_pr_records()) {
    refs.push_back(r.ref);
  }
  EXPECT_EQ(refs, (std::vector<std::string>{"a/r#10", "a/r#9", "b/r#2"}));
  EXPECT_FALSE(load_pr_record(prs / "x.json"));
  EXPECT_FALSE(load_pr_record(prs / "nothing.json"));
}

TEST(PrRecord, LoadAllWithoutDirectoryIsEmpty) {
  test::TestHome home;
  // A state "directory" that is a plain file: prs/ can never be created.
  write_file(home.root() / "file", "");
  test::ScopedEnv elsewhere("VANTLE_HOME", (home.root() / "file").string());
  EXPECT_TRUE(load_all_pr_records().empty());
}

} // namespace
} // namespace vantle

namespace vantle {
namespace {

TEST(PrRecord, RefusedIsWrittenAfterMissingAndARecordOfItAloneHasNoSummary) {
  test::TestHome home;
  const PrRef ref{"acme", "web", 14};
  PrRecord r;
  r.ref = "acme/web#14";
  r.fetched_at = 1700000000;
  r.has_summary = false;
  r.refused = Refusal::of("Resource protected by organization SAML enforcement.", 1700000060);
  ASSERT_TRUE(write_pr_record(ref, r));
  EXPECT_EQ(test::read_file(pr_record_path(ref)),
            "{\n  \"ref\": \"acme/web#14\",\n  \"fetched_at\": 1700000000,\n  \"refused\": {\n    \"message\": "
            "\"Resource protected by organization SAML enforcement.\",\n    \"at\": 1700000060\n  }\n}");
  const std::optional<PrRecord> read = load_pr_record(pr_record_path(ref));
  EXPECT_EQ(read, r);
  EXPECT_TRUE(read->refused_only());
  EXPECT_EQ(last_read_at(*read), 1700000060);

  // Beside a summary, the record is the last answer; the message is capped.
  const std::string long_words(400, 'w');
  r.has_summary = true;
  r.refused = Refusal::of(long_words + "\xff", 1700000060);
  EXPECT_EQ(r.refused->message, std::string(300, 'w'));
  ASSERT_TRUE(write_pr_record(ref, r));
  EXPECT_EQ(load_pr_record(pr_record_path(ref)), r);
  EXPECT_FALSE(r.refused_only());

  const std::pair<const char*, bool> reads[] = {
      {R"({"refused": {"message": "x", "at": 5}})", true},
      {R"({"refused": null})", true},
      {R"({"refused": {"at": "soon"}})", true},
      {R"({"refused": "x"})", false},
      {R"({"refused": {"message": 5}})", false},
  };
  for (const auto& [text, ok] : reads) {
    EXPECT_EQ(parse_pr_record(text).has_value(), ok) << text;
  }
}

} // namespace
} // namespace vantle
