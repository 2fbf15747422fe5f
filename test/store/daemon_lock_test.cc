#include "store/daemon_lock.h"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/paths.h"
#include "support/temp.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// flock locks belong to an open file description, so a second lock_daemon in
// this process meets the first exactly as a second daemon would.
TEST(DaemonLock, OneHolderAtATime) {
  test::TestHome home;
  EXPECT_EQ(daemon_lock_holder(), std::nullopt); // no file yet, and none made
  EXPECT_FALSE(fs::exists(daemon_lock_path()));
  {
    Result<DaemonLock, DaemonLockError> first = lock_daemon();
    ASSERT_TRUE(first.ok()) << first.error().message;
    struct stat st {};
    ASSERT_EQ(::stat(daemon_lock_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(daemon_lock_holder(), ::getpid());

    Result<DaemonLock, DaemonLockError> second = lock_daemon();
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(second.error().held);
    EXPECT_EQ(second.error().message, fmt::format("another vantle daemon (pid {}) is already running", ::getpid()));
  }
  EXPECT_EQ(daemon_lock_holder(), std::nullopt); // released with the lock
  EXPECT_TRUE(lock_daemon().ok());
}

TEST(DaemonLock, NeverThroughASymbolicLink) {
  test::TestHome home;
  const fs::path target = home.state() / "elsewhere";
  state_home();
  fs::create_symlink(target, daemon_lock_path());
  Result<DaemonLock, DaemonLockError> lock = lock_daemon();
  ASSERT_FALSE(lock.ok());
  EXPECT_FALSE(lock.error().held);
  EXPECT_NE(lock.error().message.find("daemon.lock"), std::string::npos) << lock.error().message;
  EXPECT_FALSE(fs::exists(target));
}

} // namespace
} // namespace vantle
