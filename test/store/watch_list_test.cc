#include "store/watch_list.h"

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp.h"
#include "util/files.h"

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
      {R"({"a": {"added_at": 1, "other": {"x": [1, 2]}, "by": "pane"}})",
       {{"a", {1, "pane", std::nullopt, std::nullopt}}}},
      // A key repeated at the top level: the later entry wins.
      {R"({"a": {"added_at": 1}, "b": {"added_at": 3}, "a": {"added_at": 2}})",
       {{"a", {2, std::nullopt, std::nullopt, std::nullopt}}, {"b", {3, std::nullopt, std::nullopt, std::nullopt}}}},
      // An entry of the wrong shape is dropped alone.
      {R"({"a": {"by": 7}, "b": {}})", {{"b", {0, std::nullopt, std::nullopt, std::nullopt}}}},
      {R"({"a": {"by": ["x"]}, "b": {"by": "cli", "added_at": 4}})", {{"b", {4, "cli", std::nullopt, std::nullopt}}}},
      {R"({"a": 1, "b": {}, "c": null, "d": []})", {{"b", {0, std::nullopt, std::nullopt, std::nullopt}}}},
      // Any of these makes the whole list unreadable.
      {R"({"a": {"added_at": 1, "added_at": 2}, "b": {}})", {}},
      {std::string("{\"a\": {}}\0", 10), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_watch_list(c.text), c.expected) << c.text;
  }
  for (const std::string text : {"", "[]", "{} x", "{\"a\": {\"by\": 1, \"by\": 2}}", "{\"a\": "}) {
    EXPECT_FALSE(parse_watch_list_text(text)) << text;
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
  struct stat old_file {};
  ASSERT_EQ(::stat(watch_list_path(WatchList::commit_watch).c_str(), &old_file), 0);
  ASSERT_TRUE(release_commit(sha, 1000));
  struct stat new_file {};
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

TEST(AskIsRecorded, OnlyARecentAskNoOlderThanTheRecordIsSkipped) {
  const struct {
    const char* name;
    std::optional<std::int64_t> last_asked;
    std::optional<std::int64_t> fetched_at;
    bool recorded;
  } cases[] = {
      {"asked 10 s ago, after the fetch", 990, 980, true},
      {"asked in the same second as the fetch", 990, 990, true},
      {"asked 59 s ago", 941, 900, true},
      {"asked exactly a minute ago", 940, 900, false},
      {"the record is newer than the ask", 990, 995, false},
      {"never asked", std::nullopt, 900, false},
      {"no record yet", 990, std::nullopt, false},
      {"asked in the future", 1005, 900, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ask_is_recorded(Watch{0, "cli", c.last_asked, std::nullopt}, 1000, c.fetched_at), c.recorded) << c.name;
  }
}

// What is in the list's place, how it looks afterwards, and why it cannot
// be read.
struct Unreadable {
  std::string name;
  std::function<void(const fs::path&)> plant;
  std::string reason;
};

std::vector<Unreadable> unreadable_lists() {
  std::vector<Unreadable> cases = {
      {"truncated JSON", [](const fs::path& p) { test::write_file(p, R"({"a/b#1": {"by": "cli"})"); },
       "not a JSON object of watch entries"},
      {"an array", [](const fs::path& p) { test::write_file(p, "[]"); }, "not a JSON object of watch entries"},
      {"a member repeated in an entry",
       [](const fs::path& p) { test::write_file(p, R"({"a/b#1": {"by": "x", "by": "y"}, "a/b#2": {}})"); },
       "not a JSON object of watch entries"},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"a directory", [](const fs::path& p) { fs::create_directories(p / "inside"); }, "not a regular file"},
      {"a sparse 5 MiB file",
       [](const fs::path& p) {
         test::write_file(p, "{}");
         fs::resize_file(p, 5u << 20);
       },
       "larger than 4 MiB"},
  };
  if (::geteuid() != 0) { // root reads any file
    cases.push_back({"no read permission",
                     [](const fs::path& p) {
                       test::write_file(p, R"({"a/b#1": {"by": "cli"}})");
                       ::chmod(p.c_str(), 0);
                     },
                     "Permission denied"});
  }
  return cases;
}

// The file's identity, type, size and modification time: all stay when
// nothing replaces or writes it.
std::string fingerprint(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return "missing";
  }
  return fmt::format("ino {} mode {:o} size {} mtime {:.9f}", st.st_ino, st.st_mode, st.st_size, stat_mtime(st));
}

TEST_F(WatchLists, ListThatCannotBeReadIsNeverOverwritten) {
  using Change = std::function<ListStatus()>;
  const std::vector<std::pair<WatchList, std::vector<Change>>> changes = {
      {WatchList::watch, {[&] { return watch_pr(web, "cli", 100); }, [&] { return unwatch_prs({web}); }}},
      {WatchList::commit_watch,
       {[&] { return watch_commit(sha, "pane", 100); }, [&] { return release_commit(sha, 100); }}},
  };
  for (const Unreadable& c : unreadable_lists()) {
    for (const auto& [list, calls] : changes) {
      SCOPED_TRACE(c.name + " at " + std::string(watch_list_name(list)));
      const fs::path path = watch_list_path(list);
      fs::remove_all(path);
      c.plant(path);
      const std::string before = fingerprint(path);
      const std::string message =
          "cannot read " + path.string() + ": " + c.reason + "; it is left as it is (repair the file or remove it)";
      Result<WatchMap, std::string> read = read_watch_list(list);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), message);
      EXPECT_TRUE(load_watch_list(list).empty());
      for (const Change& change : calls) {
        ListStatus changed = change();
        ASSERT_FALSE(changed);
        EXPECT_EQ(changed.error().kind, ListError::Kind::unreadable);
        EXPECT_EQ(changed.error().message, message);
      }
      EXPECT_EQ(fingerprint(path), before);
      fs::remove_all(path);
    }
  }
  // A missing list is an empty one, and the change creates it.
  ASSERT_TRUE(watch_pr(web, "cli", 100));
  EXPECT_EQ(load_watch_list(WatchList::watch), (WatchMap{{"acme/web#12", Watch{100, "cli", 100, std::nullopt}}}));
}

TEST_F(WatchLists, EntryOfTheWrongShapeIsDroppedAlone) {
  test::write_file(watch_list_path(WatchList::watch),
                   R"({"x/y#1": {"by": 7}, "x/y#2": {"added_at": 5, "by": "pane"}, "x/y#3": "soon"})");
  ASSERT_TRUE(watch_pr(web, "cli", 100));
  EXPECT_EQ(load_watch_list(WatchList::watch), (WatchMap{{"acme/web#12", Watch{100, "cli", 100, std::nullopt}},
                                                         {"x/y#2", Watch{5, "pane", std::nullopt, std::nullopt}}}));
}

TEST_F(WatchLists, FailuresAreReturnedAndTheListKept) {
  ASSERT_TRUE(watch_pr(web, "cli", 100));
  const std::string before = text(WatchList::watch);
  fs::remove(lock_path(WatchList::watch));
  fs::create_directories(lock_path(WatchList::watch));
  ListStatus locked_out = watch_pr(PrRef{"a", "b", 1}, "cli", 200);
  ASSERT_FALSE(locked_out);
  EXPECT_NE(locked_out.error().message.find("watch.lock"), std::string::npos);
  EXPECT_EQ(text(WatchList::watch), before);

  fs::create_directories(watch_list_path(WatchList::commit_watch) / "blocker");
  ListStatus unwritable = watch_commit(sha, "x", 100);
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
