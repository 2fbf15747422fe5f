#include "store/waiters.h"

#include <algorithm>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/daemon_status.h"
#include "support/temp.h"
#include "util/files.h"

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

// One process may run several waits: each has a file of its own, and the
// daemon reads them all, as it reads the <pid>.json of older versions.
TEST(Waiters, SeveralWaitsOfOneProcessEachKeepAFile) {
  test::TestHome home;
  const Waiter old = waiter_of(::getpid(), "acme/web#12", "pr");
  Waiter first = waiter_of(::getpid(), "acme/web#13", "pr");
  first.serial = 1;
  Waiter second = waiter_of(::getpid(), "acme/web@3f2a9c1b0d3f2a9c1b0d3f2a9c1b0d3f2a9c1b0d", "commit");
  second.serial = 2;
  for (const Waiter& waiter : {old, first, second}) {
    ASSERT_TRUE(write_waiter(waiter));
  }
  EXPECT_EQ(waiter_path(::getpid(), 2).filename(), std::to_string(::getpid()) + "-2.json");
  EXPECT_EQ(waiter_path(::getpid()).filename(), std::to_string(::getpid()) + ".json");
  std::vector<Waiter> live = live_waiters(k_now);
  std::sort(live.begin(), live.end(), [](const Waiter& a, const Waiter& b) { return a.serial < b.serial; });
  EXPECT_EQ(live, (std::vector<Waiter>{old, first, second}));
  remove_waiter(::getpid(), 1);
  EXPECT_FALSE(std::filesystem::exists(waiter_path(::getpid(), 1)));
  EXPECT_EQ(live_waiters(k_now).size(), 2u);
  const std::uint64_t a = next_waiter_serial();
  const std::uint64_t b = next_waiter_serial();
  EXPECT_GT(a, 0u);
  EXPECT_GT(b, a);
}

// Which names are waiter files: the pid is judged alive or dead by the part
// before the dash; anything else in the folder is removed.
TEST(Waiters, NamesAreJudgedByTheirPid) {
  const std::string me = std::to_string(::getpid());
  const std::string dead = std::to_string(test::dead_pid());
  struct Case {
    std::string name;
    bool kept;
  };
  for (const Case& c : std::vector<Case>{{me + ".json", true},
                                         {me + "-1.json", true},
                                         {me + "-42.json", true},
                                         {dead + ".json", false},
                                         {dead + "-1.json", false},
                                         {me + "-0.json", false},
                                         {me + "-.json", false},
                                         {me + "--1.json", false},
                                         {me + "-+1.json", false},
                                         {me + "-1-2.json", false},
                                         {me + "-x.json", false},
                                         {me + "-1.txt", false},
                                         {"-1.json", false},
                                         {"0-1.json", false},
                                         {"x" + me + ".json", false}}) {
    test::TestHome home;
    make_private_dir(waiters_dir());
    test::write_file(waiters_dir() / c.name,
                     R"({"ref": "acme/web#1", "kind": "pr", "until": null, "started": 1699999990, "refreshed": )"
                     "1699999990}");
    EXPECT_EQ(live_waiters(k_now).size(), c.kept ? 1u : 0u) << c.name;
    EXPECT_EQ(std::filesystem::exists(waiters_dir() / c.name), c.kept) << c.name;
  }
}

// A file refreshed far in the future (a clock set wrong) would keep the fast
// lane reading its item for ever: more than a minute ahead, it is dropped.
TEST(Waiters, AFileRefreshedMoreThanAMinuteAheadIsDropped) {
  struct Case {
    std::int64_t ahead;
    bool kept;
  };
  for (const Case& c : std::vector<Case>{{0, true},
                                         {30, true},
                                         {k_waiter_ahead_seconds, true},
                                         {k_waiter_ahead_seconds + 1, false},
                                         {86'400 * 365, false},
                                         {-k_waiter_stale_seconds, true},
                                         {-k_waiter_stale_seconds - 1, false}}) {
    test::TestHome home;
    Waiter waiter = waiter_of(::getpid(), "acme/web#12", "pr");
    waiter.serial = 3;
    waiter.refreshed = static_cast<std::int64_t>(k_now) + c.ahead;
    ASSERT_TRUE(write_waiter(waiter));
    EXPECT_EQ(live_waiters(k_now).size(), c.kept ? 1u : 0u) << c.ahead;
    EXPECT_EQ(std::filesystem::exists(waiter_path(waiter.pid, 3)), c.kept) << c.ahead;
  }
}

} // namespace
} // namespace vantle
