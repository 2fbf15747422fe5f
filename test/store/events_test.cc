#include "store/events.h"

#include <csignal>
#include <ctime>
#include <functional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
              {"to", Json{{"state", "OPEN"},
                          {"draft", false},
                          {"checks", nullptr},
                          {"head", "abc"},
                          {"review", nullptr},
                          {"merge_state", "CLEAN"}}}};
}

const std::string k_pr_line = R"({"at":1700000000,"from":null,"ref":"acme/web#12","to":{"checks":null,)"
                              R"("draft":false,"head":"abc","merge_state":"CLEAN","review":null,"state":"OPEN"}})"
                              "\n";

TEST(Events, AppendsCompactLines) {
  test::TestHome home;
  ASSERT_TRUE(append_event(pr_event()));
  ASSERT_TRUE(append_event(Json{{"ref", "a/b@abcdef0"}, {"commit", "ok \xc3\xa9"}, {"at", 5}}));
  EXPECT_EQ(test::read_file(events_path()),
            k_pr_line + "{\"at\":5,\"commit\":\"ok \xc3\xa9\",\"ref\":\"a/b@abcdef0\"}\n");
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

TEST(Events, TornLastLineIsCutOffBeforeTheNextEvent) {
  test::TestHome home;
  const std::string whole = "{\"at\":1,\"commit\":\"x\",\"ref\":\"a/b@abcdef0\"}\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {whole, whole},
      {whole + "{\"at\":2,\"commit\":\"y\",\"re", whole},
      {"{\"at\":2,\"com", ""},
      {whole + whole + "{", whole + whole},
  };
  for (const auto& [before, kept] : cases) {
    test::write_file(events_path(), before);
    ASSERT_TRUE(append_event(pr_event())) << before;
    EXPECT_EQ(test::read_file(events_path()), kept + k_pr_line) << before;
  }
  // A long tail without a line end was not written by an append: it stays.
  const std::string foreign(2u << 20, 'x');
  test::write_file(events_path(), foreign);
  ASSERT_TRUE(append_event(pr_event()));
  EXPECT_EQ(fs::file_size(events_path()), foreign.size() + k_pr_line.size());
}

// Runs append_event in a child whose file size limit lets only `room` more
// bytes into the log, as a nearly full disk would; its exit status tells
// what append_event returned.
int append_with_room(std::uintmax_t room) {
  const auto limit = static_cast<rlim_t>(fs::file_size(events_path()) + room);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit small = {limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
      ::_exit(10);
    }
    const Status appended = append_event(pr_event());
    if (appended) {
      ::_exit(0);
    }
    ::_exit(appended.error().message == "cannot write " + events_path().string() + ": File too large" ? 1 : 11);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Events, WriteCutShortByAFullDiskLeavesNoHalfLine) {
  test::TestHome home;
  test::write_file(events_path(), k_pr_line);
  for (const std::uintmax_t room : {std::uintmax_t{0}, std::uintmax_t{1}, k_pr_line.size() / 2, k_pr_line.size() - 1}) {
    EXPECT_EQ(append_with_room(room), 1) << room;
    EXPECT_EQ(test::read_file(events_path()), k_pr_line) << room;
  }
  EXPECT_EQ(append_with_room(k_pr_line.size()), 0);
  ASSERT_TRUE(append_event(pr_event()));
  EXPECT_EQ(test::read_file(events_path()), k_pr_line + k_pr_line + k_pr_line);
}

TEST(Events, LinksAndSpecialFilesAreRefused) {
  test::TestHome home;
  state_home();
  const fs::path victim = home.root() / "victim";
  test::write_file(victim, "precious");
  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"symbolic link", [&] { fs::create_symlink(victim, events_path()); }},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(events_path().c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(events_path());
    c.plant();
    Status appended = append_event(pr_event());
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().message, "cannot open " + events_path().string() + ": not a regular file");
  }
  EXPECT_EQ(test::read_file(victim), "precious");
}

TEST(Events, LogIsPrivate) {
  test::TestHome home;
  test::ScopedUmask umask(0);
  ASSERT_TRUE(append_event(pr_event()));
  EXPECT_EQ(test::permissions_of(events_path()), 0600u);
  ::chmod(events_path().c_str(), 0644); // left by an older version
  ASSERT_TRUE(append_event(pr_event()));
  EXPECT_EQ(test::permissions_of(events_path()), 0600u);
}

struct Times {
  struct timespec access;
  struct timespec modify;
};

Times times_of(const fs::path& path) {
  struct stat info {};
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

TEST(Nudge, SpecialFilesAndLinksAreLeftAlone) {
  test::TestHome home;
  test::ScopedUmask umask(0);
  touch_nudge();
  EXPECT_EQ(test::permissions_of(nudge_path()), 0600u);

  fs::remove(nudge_path());
  ASSERT_EQ(::mkfifo(nudge_path().c_str(), 0600), 0);
  touch_nudge(); // must return: nobody reads the FIFO
  EXPECT_TRUE(fs::is_fifo(nudge_path()));

  fs::remove(nudge_path());
  const fs::path victim = home.root() / "victim";
  test::write_file(victim, "precious");
  const struct timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, victim.c_str(), old, 0), 0);
  fs::create_symlink(victim, nudge_path());
  touch_nudge();
  EXPECT_EQ(times_of(victim).modify.tv_sec, 1'000'000'000);
  EXPECT_EQ(test::read_file(victim), "precious");
}

} // namespace
} // namespace vantle
