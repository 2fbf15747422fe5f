#include "store/list_lock.h"

#include <chrono>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "store/json_file.h"
#include "support/lock_holder.h"
#include "support/temp.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// One read-modify-write of a counter under the lock, with a pause between
// the read and the write so that an unlocked writer would lose updates.
ListStatus increment() {
  return with_list_lock(WatchList::watch, [] {
    const fs::path path = watch_list_path(WatchList::watch);
    std::optional<Json> current = read_json_file(path);
    const std::int64_t n = current && (*current)["n"].is_number() ? (*current)["n"].get<std::int64_t>() : 0;
    ::usleep(200);
    return list_status(write_json_atomic(path, Json::object({{"n", n + 1}})));
  });
}

ListStatus no_change() { return {}; }

TEST(ListLock, SerialisesChangesBetweenProcesses) {
  test::TestHome home;
  constexpr int k_processes = 8;
  constexpr int k_rounds = 40;
  std::vector<pid_t> children;
  for (int i = 0; i < k_processes; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int r = 0; r < k_rounds; ++r) {
        if (!increment()) {
          ::_exit(1);
        }
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::optional<Json> final_value = read_json_file(watch_list_path(WatchList::watch));
  ASSERT_TRUE(final_value);
  EXPECT_EQ((*final_value)["n"], k_processes * k_rounds);
  EXPECT_TRUE(fs::exists(lock_path(WatchList::watch)));
  EXPECT_EQ(fs::file_size(lock_path(WatchList::watch)), 0u);
}

TEST(ListLock, LockFileThatCannotBeOpenedFailsWithoutRunning) {
  test::TestHome home;
  fs::create_directories(lock_path(WatchList::commit_watch)); // a directory cannot be opened for appending
  bool ran = false;
  ListStatus s = with_list_lock(WatchList::commit_watch, [&] {
    ran = true;
    return ListStatus();
  });
  ASSERT_FALSE(s);
  EXPECT_FALSE(ran);
  EXPECT_EQ(s.error().kind, ListError::Kind::os);
  EXPECT_NE(s.error().message.find("commit-watch.lock"), std::string::npos);
}

TEST(ListLock, ReturnsTheActionsResultAndReleases) {
  test::TestHome home;
  ListStatus s = with_list_lock(WatchList::watch, [] { return list_status(fail(OsError{"boom"})); });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "boom");
  // Released: another open file description can take it at once.
  const int fd = ::open(lock_path(WatchList::watch).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST(ListLock, GivesUpOnAHolderThatHangsAndNamesTheLockFile) {
  test::TestHome home;
  test::LockHolder holder(lock_path(WatchList::watch));
  ASSERT_TRUE(holder.holding());
  bool ran = false;
  const auto started = std::chrono::steady_clock::now();
  ListStatus s = with_list_lock(
      WatchList::watch,
      [&] {
        ran = true;
        return ListStatus();
      },
      0.5);
  ASSERT_FALSE(s);
  EXPECT_FALSE(ran);
  EXPECT_EQ(s.error().kind, ListError::Kind::busy);
  EXPECT_EQ(s.error().message, lock_path(WatchList::watch).string() +
                                   " has been held by another process for more than 0.5 s (`lsof " +
                                   lock_path(WatchList::watch).string() + "` shows which)");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)); // a hang, not a speed goal

  // The other list has a lock of its own; once the holder lets go, the
  // wait ends as soon as the lock is free.
  EXPECT_TRUE(with_list_lock(WatchList::commit_watch, no_change, 0.5));
  holder.release();
  EXPECT_TRUE(with_list_lock(WatchList::watch, no_change, 0.5));
}

TEST(ListLock, WaitsForAHolderThatLetsGoInTime) {
  test::TestHome home;
  test::LockHolder holder(lock_path(WatchList::watch), 300);
  ASSERT_TRUE(holder.holding());
  ListStatus s = with_list_lock(WatchList::watch, no_change, 60);
  EXPECT_TRUE(s) << s.error().message;
}

// A queue of processes that each keep the lock briefly is not a holder that
// hangs: a waiter keeps its turn as long as the lock keeps changing hands.
TEST(ListLock, AQueueOfShortHoldersIsNotAHang) {
  test::TestHome home;
  constexpr int k_holders = 8;
  std::vector<pid_t> children;
  for (int i = 0; i < k_holders; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const ListStatus held = with_list_lock(
          WatchList::watch,
          [] {
            ::usleep(300'000);
            return ListStatus();
          },
          60);
      ::_exit(held ? 0 : 1);
    }
    children.push_back(pid);
  }
  // Once one of them holds the lock, the queue takes about 2.4 s in all,
  // far beyond this waiter's 0.5 s for a single holder.
  const int probe = ::open(lock_path(WatchList::watch).c_str(), O_RDONLY | O_CLOEXEC | O_CREAT, 0600);
  ASSERT_GE(probe, 0);
  for (int tries = 0; tries < 30'000 && ::flock(probe, LOCK_EX | LOCK_NB) == 0; ++tries) {
    ::flock(probe, LOCK_UN);
    ::usleep(1000);
  }
  ::close(probe);
  const ListStatus s = with_list_lock(WatchList::watch, no_change, 0.5);
  EXPECT_TRUE(s) << s.error().message;
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

TEST(ListLock, SpecialFilesAndLinksAtTheLockAreRefused) {
  test::TestHome home;
  state_home();
  const fs::path lock = lock_path(WatchList::watch);
  const fs::path target = home.root() / "target";
  test::write_file(target, "precious");
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, "not a regular file"},
      {"symbolic link", [&] { fs::create_symlink(target, lock); }, "not a regular file"},
      {"directory", [&] { fs::create_directory(lock); }, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lock);
    c.plant();
    bool ran = false;
    ListStatus s = with_list_lock(WatchList::watch, [&] {
      ran = true;
      return ListStatus();
    });
    ASSERT_FALSE(s);
    EXPECT_FALSE(ran);
    EXPECT_EQ(s.error().kind, ListError::Kind::os);
    EXPECT_EQ(s.error().message, "cannot open " + lock.string() + ": " + c.reason);
  }
  EXPECT_EQ(test::read_file(target), "precious");
}

TEST(ListLock, LockFileIsPrivate) {
  test::TestHome home;
  state_home();
  test::write_file(lock_path(WatchList::watch), ""); // left by an older version under umask 022
  ::chmod(lock_path(WatchList::watch).c_str(), 0644);
  ASSERT_TRUE(with_list_lock(WatchList::watch, no_change));
  ASSERT_TRUE(with_list_lock(WatchList::commit_watch, no_change));
  for (const WatchList list : {WatchList::watch, WatchList::commit_watch}) {
    struct stat st {};
    ASSERT_EQ(::stat(lock_path(list).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << watch_list_name(list);
  }
}

} // namespace
} // namespace vantle
