#include "store/events.h"

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "store/paths.h"
#include "support/temp.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t k_limit = 20'971'520;

Json pr_event() {
  return Json{{"at", 1700000000},
              {"from", nullptr},
              {"ref", "acme/web#12"},
              {"to", Json{{"state", "OPEN"}, {"draft", false}, {"checks", nullptr}, {"head", "abc"},
                          {"review", nullptr}, {"merge_state", "CLEAN"}}}};
}

const std::string k_pr_line = R"({"at":1700000000,"from":null,"ref":"acme/web#12","to":{"checks":null,)"
                              R"("draft":false,"head":"abc","merge_state":"CLEAN","review":null,"state":"OPEN"}})"
                              "\n";

TEST(Events, AppendsCompactLines) {
  test::TestHome home;
  ASSERT_TRUE(append_event(pr_event()));
  ASSERT_TRUE(append_event(Json{{"ref", "a/b@abcdef0"}, {"commit", "ok \xc3\xa9"}, {"at", 5}}));
  EXPECT_EQ(test::read_file(events_path()), k_pr_line + "{\"at\":5,\"commit\":\"ok \xc3\xa9\",\"ref\":\"a/b@abcdef0\"}\n");
  EXPECT_FALSE(fs::exists(events_old_path()));
}

TEST(Events, RotatesOnlyWhenLargerThanTwentyMebibytes) {
  test::TestHome home;
  test::write_file(events_path(), "");
  test::write_file(events_old_path(), "older generation");
  fs::resize_file(events_path(), k_limit);
  ASSERT_TRUE(append_event(pr_event()));
  EXPECT_EQ(fs::file_size(events_path()), k_limit + k_pr_line.size());
  EXPECT_EQ(test::read_file(events_old_path()), "older generation");

  fs::resize_file(events_path(), k_limit + 1);
  ASSERT_TRUE(append_event(pr_event()));
  EXPECT_EQ(test::read_file(events_path()), k_pr_line);
  EXPECT_EQ(fs::file_size(events_old_path()), k_limit + 1);
}

TEST(Events, FailuresAreReturnedAndNothingIsWritten) {
  test::TestHome home;
  test::write_file(events_path(), "");
  fs::resize_file(events_path(), k_limit + 1);
  test::write_file(events_old_path() / "blocker", ""); // a full directory cannot be replaced
  Status rotated = append_event(pr_event());
  ASSERT_FALSE(rotated);
  EXPECT_NE(rotated.error().message.find("events.jsonl"), std::string::npos);
  EXPECT_EQ(fs::file_size(events_path()), k_limit + 1);

  fs::remove(events_path());
  fs::create_directories(events_path());
  EXPECT_FALSE(append_event(pr_event()));
}

struct Times {
  struct timespec access;
  struct timespec modify;
};

Times times_of(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
#ifdef __APPLE__
  return {info.st_atimespec, info.st_mtimespec};
#else
  return {info.st_atim, info.st_mtim};
#endif
}

TEST(Nudge, TouchKeepsOneFileAndItsAccessTime) {
  test::TestHome home;
  touch_nudge();
  ASSERT_TRUE(fs::is_regular_file(nudge_path()));
  EXPECT_EQ(fs::file_size(nudge_path()), 0u);

  // Age the file, then touch it again: only the modification time moves.
  const struct timespec old[2] = {{1'000'000'000, 0}, {1'000'000'100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, nudge_path().c_str(), old, 0), 0);
  const std::time_t before = std::time(nullptr);
  touch_nudge();
  const Times after = times_of(nudge_path());
  EXPECT_EQ(after.access.tv_sec, 1'000'000'000);
  EXPECT_GE(after.modify.tv_sec, before);
  EXPECT_LE(after.modify.tv_sec, std::time(nullptr));
  EXPECT_EQ(fs::file_size(nudge_path()), 0u);
}

TEST(Nudge, NeverTruncatesAndIgnoresFailures) {
  test::TestHome home;
  test::write_file(nudge_path(), "left by someone");
  touch_nudge();
  EXPECT_EQ(test::read_file(nudge_path()), "left by someone");

  fs::remove(nudge_path());
  fs::create_directories(nudge_path());
  touch_nudge(); // cannot be opened for writing: nothing happens
  EXPECT_TRUE(fs::is_directory(nudge_path()));
}

} // namespace
} // namespace vantle
