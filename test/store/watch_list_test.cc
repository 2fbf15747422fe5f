#include "store/watch_list.h"

#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();

TEST(WatchListParse, ReadsEntriesLeniently) {
  struct Case {
    std::string text;
    WatchMap expected;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"[]", {}},
      {"{\"a/b#1\": ", {}},
      {"{} x", {}},
      {R"({"a/b#1": {"added_at": 5, "by": "cli", "last_asked": 6}})", {{"a/b#1", {5, "cli", 6, std::nullopt}}}},
      {R"({"a/b#1": {}})", {{"a/b#1", {0, std::nullopt, std::nullopt, std::nullopt}}}},
      {R"({"a/b#1": {"added_at": "soon", "by": null, "last_asked": "x", "keep_until": null}})",
       {{"a/b#1", {0, std::nullopt, std::nullopt, std::nullopt}}}},
      {R"({"a/b@abcdef0": {"added_at": 12.9, "last_asked": -3.5, "keep_until": 1e30}})",
       {{"a/b@abcdef0", {12, std::nullopt, -3, k_max}}}},
      {R"({"a": {"added_at": 18446744073709551615, "keep_until": -1e30}})",
       {{"a", {k_max, std::nullopt, std::nullopt, std::numeric_limits<std::int64_t>::min()}}}},
      {R"({"a": {"added_at": 1, "other": {"x": [1, 2]}, "by": "pane"}})", {{"a", {1, "pane", std::nullopt, std::nullopt}}}},
      // A key repeated at the top level: the later entry wins.
      {R"({"a": {"added_at": 1}, "b": {"added_at": 3}, "a": {"added_at": 2}})",
       {{"a", {2, std::nullopt, std::nullopt, std::nullopt}}, {"b", {3, std::nullopt, std::nullopt, std::nullopt}}}},
      // Any of these makes the whole list unreadable.
      {R"({"a": {"added_at": 1, "added_at": 2}, "b": {}})", {}},
      {R"({"a": {"by": 7}, "b": {}})", {}},
      {R"({"a": {"by": ["x"]}})", {}},
      {R"({"a": 1, "b": {}})", {}},
      {std::string("{\"a\": {}}\0", 10), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_watch_list(c.text), c.expected) << c.text;
  }
}

class WatchLists : public ::testing::Test {
protected:
  test::TestHome home;
  const PrRef web{"acme", "web", 12};
  const CommitRef sha{"acme", "web", "3f2a9c1"};

  std::string text(WatchList list) { return test::read_file(watch_list_path(list)); }
  Watch commit_entry() { return load_watch_list(WatchList::commit_watch).at("acme/web@3f2a9c1"); }
};

TEST_F(WatchLists, WatchPrKeepsTheFirstRequesterAndWritesTheExactText) {
  ASSERT_TRUE(watch_pr(web, "cli", 100));
  ASSERT_TRUE(watch_pr(web, "%7", 200));
  ASSERT_TRUE(watch_pr(PrRef{"Acme", "Web", 3}, "pane", 150));
  EXPECT_EQ(text(WatchList::watch), "{\n"
                                    "  \"Acme/Web#3\": {\n"
                                    "    \"added_at\": 150,\n"
                                    "    \"by\": \"pane\",\n"
                                    "    \"last_asked\": 150\n"
                                    "  },\n"
                                    "  \"acme/web#12\": {\n"
                                    "    \"added_at\": 100,\n"
                                    "    \"by\": \"cli\",\n"
                                    "    \"last_asked\": 200\n"
                                    "  }\n"
                                    "}");
  ASSERT_TRUE(unwatch_prs({PrRef{"Acme", "Web", 3}, PrRef{"no", "such", 1}}));
  EXPECT_EQ(text(WatchList::watch), "{\n"
                                    "  \"acme/web#12\": {\n"
                                    "    \"added_at\": 100,\n"
                                    "    \"by\": \"cli\",\n"
                                    "    \"last_asked\": 200\n"
                                    "  }\n"
                                    "}");
  ASSERT_TRUE(unwatch_prs({web}));
  EXPECT_EQ(text(WatchList::watch), "{}");
}

TEST_F(WatchLists, CommitEntriesWriteEveryMemberInOrder) {
  test::write_file(watch_list_path(WatchList::commit_watch),
                   R"({"acme/web@3f2a9c1": {"by": null, "added_at": 7, "keep_until": 0}})");
  ASSERT_TRUE(watch_commit(sha, "pane", 1000));
  EXPECT_EQ(text(WatchList::commit_watch), "{\n"
                                           "  \"acme/web@3f2a9c1\": {\n"
                                           "    \"added_at\": 7,\n"
                                           "    \"by\": null,\n"
                                           "    \"last_asked\": 1000,\n"
                                           "    \"keep_until\": 1900\n"
                                           "  }\n"
                                           "}");
}

TEST_F(WatchLists, WatchCommitOnlyRaisesKeepUntil) {
  ASSERT_TRUE(watch_commit(sha, "pane", 1000));
  EXPECT_EQ(commit_entry(), (Watch{1000, "pane", 1000, 1900}));
  ASSERT_TRUE(watch_commit(sha, "other", 1100));
  EXPECT_EQ(commit_entry(), (Watch{1000, "pane", 1100, 2000}));
  test::write_file(watch_list_path(WatchList::commit_watch),
                   R"({"acme/web@3f2a9c1": {"added_at": 1, "by": "x", "keep_until": 7000}})");
  ASSERT_TRUE(watch_commit(sha, "pane", 2000));
  EXPECT_EQ(commit_entry(), (Watch{1, "x", 2000, 7000}));
}

TEST_F(WatchLists, ReleaseCommitOnlyLowersKeepUntil) {
  struct Case {
    std::optional<std::int64_t> keep_until;
    std::int64_t expected;
  };
  for (const Case& c : std::vector<Case>{{1900, 1600}, {1060, 1060}, {std::nullopt, 0}}) {
    WatchMap map{{"acme/web@3f2a9c1", Watch{900, "x", 1000, c.keep_until}}};
    ASSERT_TRUE(change_watch_list(WatchList::commit_watch, [&](WatchMap& m) { m = map; }));
    ASSERT_TRUE(release_commit(sha, 1000));
    EXPECT_EQ(commit_entry(), (Watch{900, "x", 1000, c.expected}));
  }
  // Without keep_until the entry lapses an hour after it was last asked for.
  EXPECT_EQ(commit_watch_deadline(commit_entry()), 4600);
}

TEST_F(WatchLists, ReleaseOfAnAbsentCommitStillWritesTheList) {
  ASSERT_TRUE(release_commit(sha, 1000));
  EXPECT_EQ(text(WatchList::commit_watch), "{}");
  ASSERT_TRUE(watch_commit(CommitRef{"a", "b", "abcdef0"}, "x", 5));
  const std::string before = text(WatchList::commit_watch);
  struct stat old_file{};
  ASSERT_EQ(::stat(watch_list_path(WatchList::commit_watch).c_str(), &old_file), 0);
  ASSERT_TRUE(release_commit(sha, 1000));
  struct stat new_file{};
  ASSERT_EQ(::stat(watch_list_path(WatchList::commit_watch).c_str(), &new_file), 0);
  EXPECT_EQ(text(WatchList::commit_watch), before);
  EXPECT_NE(old_file.st_ino, new_file.st_ino); // replaced, not left alone
}

TEST_F(WatchLists, CommitDeadlines) {
  EXPECT_EQ(commit_watch_deadline(Watch{100, std::nullopt, std::nullopt, 0}), 3700);
  EXPECT_EQ(commit_watch_deadline(Watch{100, std::nullopt, 500, std::nullopt}), 4100);
  EXPECT_EQ(commit_watch_deadline(Watch{100, std::nullopt, 500, 900}), 900);
  EXPECT_EQ(commit_watch_deadline(Watch{k_max, std::nullopt, std::nullopt, std::nullopt}), k_max);
}

TEST_F(WatchLists, UnreadableListIsReplacedByTheChange) {
  test::write_file(watch_list_path(WatchList::watch), R"({"x/y#1": {"by": 5}, "x/y#2": {}})");
  EXPECT_TRUE(load_watch_list(WatchList::watch).empty());
  ASSERT_TRUE(watch_pr(web, "cli", 100));
  EXPECT_EQ(load_watch_list(WatchList::watch), (WatchMap{{"acme/web#12", Watch{100, "cli", 100, std::nullopt}}}));
}

TEST_F(WatchLists, FailuresAreReturnedAndTheListKept) {
  ASSERT_TRUE(watch_pr(web, "cli", 100));
  const std::string before = text(WatchList::watch);
  fs::remove(lock_path(WatchList::watch));
  fs::create_directories(lock_path(WatchList::watch));
  Status locked_out = watch_pr(PrRef{"a", "b", 1}, "cli", 200);
  ASSERT_FALSE(locked_out);
  EXPECT_NE(locked_out.error().message.find("watch.lock"), std::string::npos);
  EXPECT_EQ(text(WatchList::watch), before);

  fs::create_directories(watch_list_path(WatchList::commit_watch) / "blocker");
  Status unwritable = watch_commit(sha, "x", 100);
  ASSERT_FALSE(unwritable);
  EXPECT_NE(unwritable.error().message.find("commit-watch.json"), std::string::npos);
}

TEST(CallerIdentity, FirstSetUtf8NonEmptyVariable) {
  struct Case {
    std::optional<std::string> caller, zephra, tmux;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, "cli"},
      {"agent-1", "z", "%3", "agent-1"},
      {"", "z", "%3", "z"},
      {"\xff\xfe", std::nullopt, "%3", "%3"},
      {std::nullopt, "", "", "cli"},
      {" spaced ", std::nullopt, std::nullopt, " spaced "},
  };
  for (const Case& c : cases) {
    test::ScopedEnv caller("VANTLE_CALLER", c.caller);
    test::ScopedEnv zephra("ZEPHRA_PANE_ID", c.zephra);
    test::ScopedEnv tmux("TMUX_PANE", c.tmux);
    EXPECT_EQ(caller_identity(), c.expected);
  }
}

} // namespace
} // namespace vantle
