#include "store/waiters.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/daemon_status.h"
#include "support/temp.h"

namespace vantle {
namespace {

constexpr double k_now = 1'700'000'000;

Waiter waiter_of(std::int64_t pid, const std::string& ref, const std::string& kind) {
  return Waiter{pid, ref, kind, 1'700'000'600, 1'699'999'990, 1'699'999'990};
}

TEST(Waiters, AFileIsPrivateAndReadBackWhileItsProcessLives) {
  test::TestHome home;
  const Waiter me = waiter_of(::getpid(), "acme/web#12", "pr");
  ASSERT_TRUE(write_waiter(me));
  EXPECT_EQ(test::permissions_of(waiter_path(me.pid)), 0600u);
  EXPECT_EQ(test::permissions_of(waiters_dir()), 0700u);
  EXPECT_EQ(live_waiters(k_now), std::vector<Waiter>{me});
  remove_waiter(me.pid);
  EXPECT_TRUE(live_waiters(k_now).empty());
  remove_waiter(me.pid); // a second removal is no failure
}

// What a killed wait, a reused pid or a stray file leaves behind is ignored
// and removed; the live waiter's file stays.
TEST(Waiters, FilesOfDeadOrSilentProcessesAndStrayFilesAreRemoved) {
  test::TestHome home;
  const Waiter live = waiter_of(::getpid(), "acme/web#12", "pr");
  ASSERT_TRUE(write_waiter(live));
  const Waiter dead = waiter_of(test::dead_pid(), "acme/web#13", "commit");
  ASSERT_TRUE(write_waiter(dead));
  Waiter silent = waiter_of(::getppid(), "acme/web#14", "pr"); // alive, but not refreshed for too long
  silent.refreshed = static_cast<std::int64_t>(k_now) - k_waiter_stale_seconds - 1;
  ASSERT_TRUE(write_waiter(silent));
  test::write_file(waiters_dir() / "notes.txt", "x");
  test::write_file(waiters_dir() / "77.json", R"({"ref": "acme/web#1", "kind": "branch"})");

  EXPECT_EQ(live_waiters(k_now), std::vector<Waiter>{live});
  EXPECT_TRUE(std::filesystem::exists(waiter_path(live.pid)));
  for (const char* name : {"notes.txt", "77.json"}) {
    EXPECT_FALSE(std::filesystem::exists(waiters_dir() / name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(waiter_path(dead.pid)));
  EXPECT_FALSE(std::filesystem::exists(waiter_path(silent.pid)));
}

} // namespace
} // namespace vantle
