#include "store/list_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "store/json_file.h"
#include "support/temp.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// One read-modify-write of a counter under the lock, with a pause between
// the read and the write so that an unlocked writer would lose updates.
Status increment() {
  return with_list_lock(WatchList::watch, [] {
    const fs::path path = watch_list_path(WatchList::watch);
    std::optional<Json> current = read_json_file(path);
    const std::int64_t n = current && (*current)["n"].is_number() ? (*current)["n"].get<std::int64_t>() : 0;
    ::usleep(200);
    return write_json_atomic(path, Json::object({{"n", n + 1}}));
  });
}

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
  Status s = with_list_lock(WatchList::commit_watch, [&] {
    ran = true;
    return Status();
  });
  ASSERT_FALSE(s);
  EXPECT_FALSE(ran);
  EXPECT_NE(s.error().message.find("commit-watch.lock"), std::string::npos);
}

TEST(ListLock, ReturnsTheActionsResultAndReleases) {
  test::TestHome home;
  Status s = with_list_lock(WatchList::watch, [] { return Status(fail(OsError{"boom"})); });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "boom");
  // Released: another open file description can take it at once.
  const int fd = ::open(lock_path(WatchList::watch).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

} // namespace
} // namespace vantle
