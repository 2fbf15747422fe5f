#include "daemon/watch_expiry.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "daemon/pr_select.h"
#include "store/paths.h"
#include "store/watch_list.h"
#include "support/temp.h"

namespace vantle {
namespace {

constexpr std::int64_t k_now = 1'700'000'000;

PrRecord closed_record(const PrRef& ref, std::int64_t closed_at) {
  PrRecord r;
  r.ref = ref.text();
  r.fetched_at = k_now;
  r.summary.state = "MERGED";
  r.closed_seen_at = closed_at;
  return r;
}

PrRecord open_record(const PrRef& ref) {
  PrRecord r;
  r.ref = ref.text();
  r.fetched_at = k_now;
  r.summary.state = "OPEN";
  return r;
}

PrRecord refused_record(const PrRef& ref) {
  PrRecord r;
  r.ref = ref.text();
  r.fetched_at = k_now;
  r.has_summary = false;
  r.refused = Refusal{"no access", k_now - 10};
  return r;
}

ino_t inode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

class WatchExpiry : public ::testing::Test {
protected:
  Result<void, PollError> expire(const WatchMap* watch, const HeldRecords* held) {
    return expire_watches(
        resolver, static_cast<double>(k_now), [this](std::string_view line) { log.emplace_back(line); }, watch, held);
  }
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const auto& [key, entry] : load_watch_list(WatchList::watch)) {
      out.push_back(key);
    }
    return out;
  }

  test::TestHome home;
  RefResolver resolver = daemon_resolver();
  std::vector<std::string> log;
  const PrRef a{"acme", "web", 1};
};

// The poll's own knowledge of a record decides, whatever the file says (the
// file is not read again); a PR the poll did not look at is judged by its
// file.
TEST_F(WatchExpiry, HeldRecordsDecideWithoutReadingTheFile) {
  struct Case {
    const char* name;
    std::optional<PrRecord> on_disk;
    bool is_held;
    std::optional<PrRecord> held;
    bool stays;
  };
  const std::vector<Case> cases = {
      {"held closed long ago, no file", std::nullopt, true, closed_record(a, k_now - 3601), false},
      {"held closed long ago, file open", open_record(a), true, closed_record(a, k_now - 3601), false},
      {"held closed lately, file closed long ago", closed_record(a, k_now - 3601), true, closed_record(a, k_now - 3599),
       true},
      {"held without a record, file closed long ago", closed_record(a, k_now - 3601), true, std::nullopt, true},
      {"held open, file closed long ago", closed_record(a, k_now - 3601), true, open_record(a), true},
      {"held refused and asked long ago", std::nullopt, true, refused_record(a), false},
      {"not held, file closed long ago", closed_record(a, k_now - 3601), false, std::nullopt, false},
      {"not held, file closed lately", closed_record(a, k_now - 3599), false, std::nullopt, true},
      {"not held, no file", std::nullopt, false, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pr_record_path(a));
    if (c.on_disk) {
      ASSERT_TRUE(write_pr_record(a, *c.on_disk));
    }
    ASSERT_TRUE(change_watch_list(WatchList::watch, [this](WatchMap& m) {
      m.clear();
      m[a.text()] = Watch{k_now - 7200, "cli", k_now - 7200, std::nullopt};
    }));
    HeldRecords held;
    if (c.is_held) {
      held.hold(a, c.held);
    }
    const WatchMap watch = load_watch_list(WatchList::watch);
    ASSERT_TRUE(expire(&watch, &held));
    EXPECT_EQ(keys(), c.stays ? std::vector<std::string>{a.text()} : std::vector<std::string>{});
  }
  EXPECT_TRUE(log.empty());
}

// A list is locked and written only when an entry leaves it: a steady poll
// leaves both files as they are (the same file, not a copy renamed over it).
TEST_F(WatchExpiry, AListIsRewrittenOnlyWhenAnEntryLeaves) {
  struct Case {
    const char* name;
    std::int64_t pr_closed_at; // of the watched PR's held record
    std::int64_t commit_keep;  // keep_until of the watched commit
    bool prs_rewritten;
    bool commits_rewritten;
  };
  const std::vector<Case> cases = {
      {"nothing due", k_now - 60, k_now + 600, false, false},
      {"a PR due", k_now - 3601, k_now + 600, true, false},
      {"a commit due", k_now - 60, k_now - 1, false, true},
      {"both due", k_now - 3601, k_now, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(change_watch_list(WatchList::watch, [this](WatchMap& m) {
      m.clear();
      m[a.text()] = Watch{k_now - 7200, "cli", std::nullopt, std::nullopt};
      m["zeta/api#7"] = Watch{k_now, "cli", std::nullopt, std::nullopt}; // no record: stays
    }));
    ASSERT_TRUE(change_watch_list(WatchList::commit_watch, [&c](WatchMap& m) {
      m.clear();
      m["acme/web@aaaaaaa"] = Watch{k_now - 60, "cli", k_now - 60, c.commit_keep};
      m["acme/web@bbbbbbb"] = Watch{k_now - 60, "cli", k_now - 60, k_now + 3600};
    }));
    const ino_t prs_before = inode_of(watch_list_path(WatchList::watch));
    const ino_t commits_before = inode_of(watch_list_path(WatchList::commit_watch));
    HeldRecords held;
    held.hold(a, closed_record(a, c.pr_closed_at));
    const WatchMap watch = load_watch_list(WatchList::watch);
    ASSERT_TRUE(expire(&watch, &held));
    EXPECT_EQ(inode_of(watch_list_path(WatchList::watch)) != prs_before, c.prs_rewritten);
    EXPECT_EQ(inode_of(watch_list_path(WatchList::commit_watch)) != commits_before, c.commits_rewritten);
    EXPECT_EQ(load_watch_list(WatchList::watch).size(), c.prs_rewritten ? 1u : 2u);
    EXPECT_EQ(load_watch_list(WatchList::commit_watch).size(), c.commits_rewritten ? 1u : 2u);
  }
  // Nothing due, but a file in another form than the written one (by hand,
  // an entry to drop) or with another mode is written in its form.
  for (const bool by_mode : {false, true}) {
    SCOPED_TRACE(by_mode ? "another mode" : "another form");
    const std::string text = R"({"zeta/api#7": {"added_at": 5, "by": "cli"}, "web#x": 1})";
    test::write_file(watch_list_path(WatchList::watch),
                     by_mode ? to_pretty(watch_list_json(WatchMap{{"zeta/api#7", Watch{5, "cli", {}, {}}}})) : text);
    ::chmod(watch_list_path(WatchList::watch).c_str(), by_mode ? 0644 : 0600);
    const ino_t before = inode_of(watch_list_path(WatchList::watch));
    const WatchMap watch = load_watch_list(WatchList::watch);
    HeldRecords held;
    ASSERT_TRUE(expire(&watch, &held));
    EXPECT_NE(inode_of(watch_list_path(WatchList::watch)), before);
    EXPECT_EQ(test::read_file(watch_list_path(WatchList::watch)),
              to_pretty(watch_list_json(WatchMap{{"zeta/api#7", Watch{5, "cli", {}, {}}}})));
    EXPECT_EQ(test::permissions_of(watch_list_path(WatchList::watch)), 0600u);
  }
}

// Without the list as the poll read it, every expiry goes through the lock
// as before; an unreadable commit list still says why and stays as it is.
TEST_F(WatchExpiry, UnreadableListsAreLeftAloneWithOneLine) {
  const std::string broken = R"({"acme/web@aaaaaaa": )";
  test::write_file(watch_list_path(WatchList::commit_watch), broken);
  ASSERT_TRUE(change_watch_list(WatchList::watch, [](WatchMap& m) { m["web#12"] = Watch{}; }));
  HeldRecords held;
  ASSERT_TRUE(expire(nullptr, &held));
  EXPECT_TRUE(load_watch_list(WatchList::watch).empty()); // a key naming no PR leaves
  const WatchMap empty;
  ASSERT_TRUE(expire(&empty, &held));
  EXPECT_EQ(test::read_file(watch_list_path(WatchList::commit_watch)), broken);
  ASSERT_EQ(log.size(), 2u);
  for (const std::string& line : log) {
    EXPECT_EQ(line.rfind("commit-watch expiry skipped this poll: cannot read ", 0), 0u) << line;
  }
}

} // namespace
} // namespace vantle
