#include "store/commit_record.h"

#include <gtest/gtest.h>

#include "store/paths.h"
#include "support/temp.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

const std::string k_oid = "3f2a9c1b0d3f2a9c1b0d3f2a9c1b0d3f2a9c1b0d";

CommitRecord full_record() {
  CommitRecord r;
  r.ref = "acme/web@3f2a9c1";
  r.fetched_at = 1700000000;
  CommitSummary s;
  s.oid = k_oid;
  s.committed = "2024-01-01T00:00:00Z";
  s.runs = {Run{"ci", "push", "COMPLETED", "SUCCESS", "https://github.com/acme/web/actions/runs/42", false}};
  s.statuses = {CommitStatus{"deploy/netlify", std::nullopt, std::nullopt}};
  Env production;
  production.mine = {{"SUCCESS", "42"}, {"PENDING", std::nullopt}};
  production.successes = {Success{k_oid, "2024-01-01T00:05:00Z", "42"}};
  production.this_state = "SUCCESS";
  production.last_success = LastSuccess{k_oid, "2024-01-01T00:05:00Z"};
  production.deploying = true;
  production.live = true;
  s.envs["production"] = production;
  s.envs["preview"] = Env{};
  r.summary = s;
  r.contains = {{"bbbbbbb", false}, {"aaaaaaa", true}};
  return r;
}

const char* const k_full_text = R"json({
  "ref": "acme/web@3f2a9c1",
  "fetched_at": 1700000000,
  "summary": {
    "oid": "3f2a9c1b0d3f2a9c1b0d3f2a9c1b0d3f2a9c1b0d",
    "committed": "2024-01-01T00:00:00Z",
    "runs": [
      {
        "name": "ci",
        "event": "push",
        "status": "COMPLETED",
        "conclusion": "SUCCESS",
        "url": "https://github.com/acme/web/actions/runs/42",
        "not_started": false
      }
    ],
    "statuses": [
      {
        "name": "deploy/netlify",
        "state": null,
        "url": null
      }
    ],
    "envs": {
      "preview": {
        "mine": [],
        "successes": [],
        "this": null,
        "last_success": null,
        "deploying": false
      },
      "production": {
        "mine": [
          [
            "SUCCESS",
            "42"
          ],
          [
            "PENDING",
            null
          ]
        ],
        "successes": [
          {
            "sha": "3f2a9c1b0d3f2a9c1b0d3f2a9c1b0d3f2a9c1b0d",
            "at": "2024-01-01T00:05:00Z",
            "run": "42"
          }
        ],
        "this": "SUCCESS",
        "last_success": {
          "sha": "3f2a9c1b0d3f2a9c1b0d3f2a9c1b0d3f2a9c1b0d",
          "at": "2024-01-01T00:05:00Z"
        },
        "deploying": true,
        "live": true
      }
    },
    "truncated": false
  },
  "contains": {
    "aaaaaaa": true,
    "bbbbbbb": false
  }
})json";

TEST(CommitRecord, WritesTheExactFileAndReadsItBack) {
  test::TestHome home;
  const CommitRef ref{"acme", "web", "3f2a9c1"};
  ASSERT_TRUE(write_commit_record(ref, full_record()));
  EXPECT_EQ(read_file(state_home() / "commits" / "acme__web__3f2a9c1.json"), k_full_text);
  EXPECT_EQ(load_commit_record(ref), full_record());

  // The same commit under its full sha is a separate file.
  const CommitRef full{"acme", "web", k_oid};
  EXPECT_FALSE(load_commit_record(full));
  CommitRecord other;
  other.ref = full.text();
  ASSERT_TRUE(write_commit_record(full, other));
  EXPECT_EQ(load_commit_record(full), other);
  EXPECT_EQ(load_commit_record(ref), full_record());
}

TEST(CommitRecord, MissingCommitRoundTrip) {
  std::optional<CommitRecord> r = parse_commit_record(R"({"ref": "a/b@abcdef1", "fetched_at": 7, "missing": true})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->missing);
  EXPECT_FALSE(r->summary);
  EXPECT_EQ(to_pretty(commit_record_json(*r)),
            "{\n  \"ref\": \"a/b@abcdef1\",\n  \"fetched_at\": 7,\n  \"missing\": true,\n  \"contains\": {}\n}");

  std::optional<CommitRecord> present =
      parse_commit_record(R"({"ref": "a/b@abcdef1", "missing": false, "summary": null})");
  ASSERT_TRUE(present);
  EXPECT_FALSE(present->missing);
  EXPECT_FALSE(present->summary);
  EXPECT_EQ(to_pretty(commit_record_json(*present)),
            "{\n  \"ref\": \"a/b@abcdef1\",\n  \"fetched_at\": 0,\n  \"contains\": {}\n}");
}

std::string with_env(const std::string& env) { return R"({"summary": {"oid": "x", "envs": {"prod": )" + env + "}}}"; }

TEST(CommitRecord, LiveIsKnownOnlyWhenWritten) {
  for (const std::string& env : {std::string(R"({"live": null})"), std::string("{}")}) {
    std::optional<CommitRecord> r = parse_commit_record(with_env(env));
    ASSERT_TRUE(r) << env;
    EXPECT_FALSE(r->summary->envs.at("prod").live) << env;
    EXPECT_EQ(to_pretty(commit_record_json(*r)).find("live"), std::string::npos) << env;
  }
  std::optional<CommitRecord> live = parse_commit_record(with_env(R"({"live": false})"));
  ASSERT_TRUE(live);
  EXPECT_EQ(live->summary->envs.at("prod").live, false);
  EXPECT_NE(to_pretty(commit_record_json(*live)).find("\"deploying\": false,\n        \"live\": false\n"),
            std::string::npos);
  EXPECT_EQ(parse_commit_record(to_pretty(commit_record_json(*live))), live);
}

TEST(CommitRecord, ReadRules) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"{}", true},
      {R"({"fetched_at": "17"})", true},
      {R"({"missing": "true"})", false},
      {R"({"missing": null})", false},
      {R"({"summary": 5})", false},
      {R"({"summary": {"oid": null}})", false},
      {R"({"summary": {"committed": 5}})", false},
      {R"({"summary": {"truncated": null}})", false},
      {R"({"summary": {"runs": null}})", false},
      {R"({"summary": {"runs": [{"name": "a", "not_started": 1}]}})", false},
      {R"({"summary": {"runs": [{"name": "a", "event": null, "status": "x"}]}})", true},
      {R"({"summary": {"statuses": [{"name": null, "state": 3}]}})", false},
      {R"({"summary": {"envs": null}})", false},
      {R"({"summary": {"envs": []}})", false},
      {R"({"summary": {"envs": {"prod": null}}})", false},
      {R"({"contains": null})", false},
      {R"({"contains": {"abc": "yes"}})", false},
      {R"({"contains": {"abc": true}})", true},
      // Deployment pairs hold exactly a state and a run id or null.
      {with_env(R"({"mine": [["SUCCESS", null]]})"), true},
      {with_env(R"({"mine": [["SUCCESS"]]})"), false},
      {with_env(R"({"mine": [["SUCCESS", null, null]]})"), false},
      {with_env(R"({"mine": [[null, "1"]]})"), false},
      {with_env(R"({"mine": [["SUCCESS", 1]]})"), false},
      {with_env(R"({"mine": ["SUCCESS"]})"), false},
      {with_env(R"({"last_success": null})"), true},
      {with_env(R"({"last_success": {"sha": 1}})"), false},
      {with_env(R"({"last_success": "abc"})"), false},
      {with_env(R"({"successes": [{"sha": null, "at": null, "run": 5}]})"), false},
      {with_env(R"({"this": 5})"), false},
      {with_env(R"({"live": "yes"})"), false},
      {with_env(R"({"deploying": null})"), false},
      // Unknown members are ignored.
      {R"({"x": {"y": [1]}, "summary": {"x": [], "envs": {"p": {"x": {}}}}})", true},
      // Repeated names: only the keys of the two maps may repeat.
      {R"({"contains": {"abc": true, "abc": false}})", true},
      {R"({"summary": {"envs": {"p": {}, "p": {}}}})", true},
      {with_env(R"({"this": "A", "this": "B"})"), false},
      {R"({"summary": {"oid": "a", "oid": "a"}})", false},
      {R"({"summary": {"runs": [{"name": "a", "name": "a"}]}})", false},
      {R"({"ref": "a", "ref": "a"})", false},
      {R"({"envs": {"p": {}, "p": {}}})", false},
      {R"({"summary": {"contains": {"a": 1, "a": 1}}})", false},
      {R"({"x": {"contains": {"a": 1, "a": 1}}})", false},
      // Exactly one JSON value.
      {"{} {}", false},
      {"[]", false},
      {"", false},
  };
  for (const auto& [text, loads] : cases) {
    EXPECT_EQ(parse_commit_record(text).has_value(), loads) << text;
  }
}

TEST(CommitRecord, RepeatedMapKeysKeepTheLaterValue) {
  std::optional<CommitRecord> r = parse_commit_record(
      R"({"contains": {"abc": true, "abc": false},
          "summary": {"envs": {"p": {"this": "A"}, "q": {}, "p": {"this": "B"}}}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->contains, (std::map<std::string, bool>{{"abc", false}}));
  EXPECT_EQ(r->summary->envs.size(), 2U);
  EXPECT_EQ(r->summary->envs.at("p").this_state, "B");
}

TEST(CommitRecord, LoadOfBrokenFileIsAbsent) {
  test::TestHome home;
  const CommitRef ref{"acme", "web", "abcdef1"};
  EXPECT_FALSE(load_commit_record(ref));
  write_file(commit_record_path(ref), R"({"ref": "acme/web@abcdef1", "fetched_at": )");
  EXPECT_FALSE(load_commit_record(ref));
  write_file(commit_record_path(ref), R"({"ref": "acme/web@abcdef1", "fetched_at": 5.5})");
  std::optional<CommitRecord> r = load_commit_record(ref);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fetched_at, 5);
}

} // namespace
} // namespace vantle

namespace vantle {
namespace {

TEST(CommitRecord, RefusedRoundTripsAndCountsAsTheLastRead) {
  test::TestHome home;
  const CommitRef ref{"acme", "web", "3f2a9c1"};
  CommitRecord r;
  r.ref = ref.text();
  r.fetched_at = 1700000000;
  r.refused = Refusal{"timeout", 1700000090};
  ASSERT_TRUE(write_commit_record(ref, r));
  const std::string text = test::read_file(commit_record_path(ref));
  EXPECT_NE(text.find("\"refused\": {\n    \"message\": \"timeout\",\n    \"at\": 1700000090\n  }"), std::string::npos)
      << text;
  const std::optional<CommitRecord> read = load_commit_record(ref);
  EXPECT_EQ(read, r);
  EXPECT_EQ(last_read_at(*read), 1700000090);
  r.refused.reset();
  ASSERT_TRUE(write_commit_record(ref, r));
  EXPECT_EQ(test::read_file(commit_record_path(ref)).find("refused"), std::string::npos);
}

} // namespace
} // namespace vantle
