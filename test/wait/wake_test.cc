// How a running `vantle wait` sleeps between reads and tells the daemon it
// waits: a fake change notification on the fake clock.
#include <cmath>
#include <functional>
#include <limits>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/commands.h"
#include "store/paths.h"
#include "store/pr_record.h"
#include "store/waiters.h"
#include "support/daemon_status.h"
#include "support/fakes.h"
#include "support/temp.h"
#include "util/change_watch.h"
#include "wait/pr_display.h"
#include "wait/wake.h"

namespace vantle {
namespace {

constexpr double k_t0 = 1'700'000'000;
constexpr double k_not_given = std::numeric_limits<double>::quiet_NaN();
const PrRef k_ref{"acme", "web", 12};

Summary with_checks(const char* checks) {
  Summary s;
  s.state = "OPEN";
  s.checks = checks;
  s.head = "3f2a9c1b0d";
  return s;
}

void put(const char* checks, double fetched_at) {
  ASSERT_TRUE(write_pr_record(
      k_ref, PrRecord{k_ref.text(), static_cast<std::int64_t>(fetched_at), with_checks(checks), {}, std::nullopt}));
}

// Sleeps the bound on the fake clock, or less when the test's `change`
// replaces the record first.
class FakeWatch final : public ChangeWatch {
public:
  explicit FakeWatch(std::function<bool(double)> wait) : m_wait(std::move(wait)) {}
  bool wait(double seconds) override { return m_wait(seconds); }

private:
  std::function<bool(double)> m_wait;
};

class FakeSource final : public ChangeWatchSource {
public:
  std::unique_ptr<ChangeWatch> watch(const std::filesystem::path& dir, const std::string& name) override {
    watched = dir / name;
    if (!available) {
      return nullptr;
    }
    return std::make_unique<FakeWatch>(wait);
  }
  bool available = true;
  std::filesystem::path watched;
  std::function<bool(double)> wait;
};

class WaitWake : public ::testing::Test {
protected:
  void SetUp() override {
    fake.clock.set(k_t0);
    live_daemon();
    fake.io.changes = &source;
    source.wait = [this](double seconds) {
      bounds.push_back(seconds);
      if (on_wait) {
        if (std::optional<double> after = on_wait(fake.clock.now())) {
          fake.clock.set(fake.clock.now() + *after);
          return true;
        }
      }
      fake.clock.set(fake.clock.now() + seconds);
      live_daemon();
      return false;
    };
  }

  void live_daemon() { test::write_daemon_status(test::live_daemon(fake.clock.now())); }

  int wait(std::uint64_t timeout, double poll = k_not_given) {
    WaitArgs args;
    args.pr = k_ref.text();
    args.until = "green";
    args.timeout = timeout;
    args.poll = poll;
    CommandResult r = cmd_wait(args, config, fake.io);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : -1;
  }

  test::TestHome home;
  test::FakeIo fake;
  FakeSource source;
  Config config;
  std::vector<double> bounds;
  // Returns the seconds after which a change wakes the wait, or nothing.
  std::function<std::optional<double>(double now)> on_wait;
};

TEST_F(WaitWake, ARenamedRecordWakesTheWaitAtOnce) {
  put("PENDING", k_t0);
  on_wait = [&](double now) -> std::optional<double> {
    if (bounds.size() < 2) {
      return std::nullopt;
    }
    put("SUCCESS", now + 0.3);
    return 0.3;
  };
  EXPECT_EQ(wait(600), 0);
  EXPECT_EQ(fake.out.text(), "green: " + pr_summary_line(k_ref.text(), with_checks("SUCCESS"), {}) + "\n");
  EXPECT_EQ(source.watched, pr_record_path(k_ref));
  // No --poll: the health re-check bounds each sleep; the change ends the second.
  EXPECT_EQ(bounds, (std::vector<double>{5, 5}));
  EXPECT_DOUBLE_EQ(fake.clock.now(), k_t0 + 5.3);
  EXPECT_TRUE(fake.clock.sleeps.empty());
}

TEST_F(WaitWake, PollAndTheDeadlineBoundEachSleep) {
  put("PENDING", k_t0);
  EXPECT_EQ(wait(7, 2), 1);
  EXPECT_EQ(bounds, (std::vector<double>{2, 2, 2, 1}));
  bounds.clear();
  EXPECT_EQ(wait(7, 30), 1);
  EXPECT_EQ(bounds, (std::vector<double>{5, 2}));
}

// Where the system offers no notification, the wait polls on the clock
// every --poll seconds (1 when not given), as it always did.
TEST_F(WaitWake, FallsBackToPollingWithoutNotification) {
  for (ChangeWatchSource* changes :
       {static_cast<ChangeWatchSource*>(nullptr), static_cast<ChangeWatchSource*>(&source)}) {
    source.available = false;
    fake.io.changes = changes;
    fake.clock.sleeps.clear();
    fake.clock.on_sleep = [this](double) { live_daemon(); };
    put("PENDING", fake.clock.now());
    EXPECT_EQ(wait(3), 1);
    EXPECT_EQ(fake.clock.sleeps, (std::vector<double>{1, 1, 1}));
    EXPECT_TRUE(bounds.empty());
  }
  // A --poll longer than the time left ends at the deadline, not after it.
  fake.clock.sleeps.clear();
  put("PENDING", fake.clock.now());
  EXPECT_EQ(wait(3, 30), 1);
  EXPECT_EQ(fake.clock.sleeps, (std::vector<double>{3}));
}

// The waiter file names the item while the wait runs, is refreshed every
// minute and is gone when it ends.
TEST_F(WaitWake, KeepsAWaiterFileOnlyWhileItWaits) {
  put("PENDING", k_t0);
  std::vector<Waiter> seen;
  on_wait = [&](double now) -> std::optional<double> {
    const std::vector<Waiter> live = live_waiters(now);
    if (live.size() == 1) {
      seen.push_back(live[0]);
    }
    return std::nullopt;
  };
  EXPECT_EQ(wait(70), 1);
  ASSERT_EQ(seen.size(), 14u);
  const auto t0 = static_cast<std::int64_t>(k_t0);
  EXPECT_GT(seen.front().serial, 0u); // waiters/<pid>-<serial>.json
  EXPECT_EQ(seen.front(), (Waiter{::getpid(), "acme/web#12", "pr", t0 + 70, t0, t0, seen.front().serial}));
  EXPECT_EQ(seen.back().refreshed, t0 + 60);
  EXPECT_EQ(seen.back().serial, seen.front().serial);
  EXPECT_TRUE(live_waiters(k_t0 + 70).empty());
  EXPECT_FALSE(std::filesystem::exists(waiter_path(::getpid(), seen.front().serial)));
  EXPECT_TRUE(std::filesystem::is_empty(waiters_dir()));
}

// SIGTERM removes the waiter files of every wait the process runs, and
// still ends it by that signal.
TEST(WaiterFiles, ASignalRemovesEveryWaitersFileOfTheProcess) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    test::TestHome home;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SystemClock clock;
      WaiterFile first("acme/web#12", "pr", clock.now() + 600, clock);
      WaiterFile second("acme/web#13", "pr", clock.now() + 600, clock);
      WaiterFile third("acme/web@3f2a9c1b0d3f2a9c1b0d3f2a9c1b0d3f2a9c1b0d", "commit", clock.now() + 600, clock);
      if (live_waiters(clock.now()).size() != 3) {
        ::_exit(3);
      }
      ::raise(signal_number);
      ::_exit(4); // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_TRUE(std::filesystem::is_empty(waiters_dir()));
  }
}

} // namespace
} // namespace vantle
