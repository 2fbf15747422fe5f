// The wait loop driven by a front end that is no terminal: what it reports
// while it waits, the answer it ends with, and a cancel from another thread.
#include "wait/engine.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "store/pr_record.h"
#include "store/waiters.h"
#include "support/daemon_status.h"
#include "support/fakes.h"
#include "support/temp.h"
#include "util/change_watch.h"
#include "util/io.h"
#include "wait/pr_display.h"

namespace vantle {
namespace {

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

WaitRequest green_request(std::uint64_t timeout) {
  WaitRequest request;
  request.kind = WaitKind::pr;
  request.pr = k_ref;
  request.until = "green";
  request.conditions = {"green"};
  request.timeout = timeout;
  return request;
}

// Keeps what the wait reports; safe to read from the test's thread.
class RecordingFrontEnd final : public WaitFrontEnd {
public:
  void progress(const WaitSnapshot& snapshot) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_snapshots.push_back(snapshot);
    m_progressed = true;
  }
  void note(std::string_view text) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notes.emplace_back(text);
  }
  void file_trouble(const std::filesystem::path& path) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_troubles.push_back(path);
  }

  bool progressed() const { return m_progressed; }
  std::vector<WaitSnapshot> snapshots() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_snapshots;
  }
  std::vector<std::filesystem::path> troubles() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_troubles;
  }

private:
  std::mutex m_mutex;
  std::vector<WaitSnapshot> m_snapshots;
  std::vector<std::string> m_notes;
  std::vector<std::filesystem::path> m_troubles;
  std::atomic<bool> m_progressed{false};
};

TEST(WaitEngine, ReportsProgressAndAnswersWithTheRecordThatDecided) {
  test::TestHome home;
  test::FakeClock clock;
  const double t0 = clock.now();
  test::write_daemon_status(test::live_daemon(t0));
  put("PENDING", t0);
  clock.on_sleep = [&](double now) {
    test::write_daemon_status(test::live_daemon(now));
    if (now >= t0 + 3) {
      put("SUCCESS", now);
    }
  };
  RecordingFrontEnd front;
  const WaitAnswer answer = run_wait(green_request(600), WaitEnv{clock, nullptr}, front);
  const std::string line = pr_summary_line(k_ref.text(), with_checks("SUCCESS"), {});
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.ending, WaitEnding::met);
  EXPECT_EQ(answer.condition, "green");
  EXPECT_EQ(answer.line, "green: " + line);
  EXPECT_FALSE(answer.on_err);
  EXPECT_EQ(answer.state, line);
  ASSERT_TRUE(answer.pr_record);
  EXPECT_EQ(answer.pr_record->summary.checks, "SUCCESS");
  const std::vector<WaitSnapshot> snapshots = front.snapshots();
  ASSERT_EQ(snapshots.size(), 3u); // t0, t0+1, t0+2: PENDING each time
  EXPECT_EQ(snapshots[0].until, "green");
  EXPECT_EQ(snapshots[0].label, "acme/web#12");
  EXPECT_EQ(snapshots[0].summary, pr_summary_line(k_ref.text(), with_checks("PENDING"), {}));
  EXPECT_DOUBLE_EQ(snapshots[0].left, 600);
  EXPECT_DOUBLE_EQ(snapshots[2].left, 598);
  EXPECT_DOUBLE_EQ(*snapshots[2].age, 2);
}

TEST(WaitEngine, ATimeoutAnswersWithTheStateAsLastRead) {
  test::TestHome home;
  test::FakeClock clock;
  const double t0 = clock.now();
  test::write_daemon_status(test::live_daemon(t0));
  clock.on_sleep = [&](double now) { test::write_daemon_status(test::live_daemon(now)); };
  RecordingFrontEnd front;
  // No record at all: the record file is the trouble, the timeout line says so.
  WaitAnswer answer = run_wait(green_request(2), WaitEnv{clock, nullptr}, front);
  EXPECT_EQ(answer.status, 1);
  EXPECT_EQ(answer.ending, WaitEnding::timeout);
  EXPECT_EQ(answer.line, "timeout: acme/web#12: no fresh data");
  EXPECT_FALSE(answer.state);
  EXPECT_FALSE(answer.pr_record);
  EXPECT_EQ(front.troubles(), std::vector<std::filesystem::path>(2, pr_record_path(k_ref)));

  put("PENDING", clock.now());
  answer = run_wait(green_request(2), WaitEnv{clock, nullptr}, front);
  const std::string line = pr_summary_line(k_ref.text(), with_checks("PENDING"), {});
  EXPECT_EQ(answer.ending, WaitEnding::timeout);
  EXPECT_EQ(answer.line, "timeout: " + line);
  EXPECT_EQ(answer.state, line);
  ASSERT_TRUE(answer.pr_record);
  EXPECT_EQ(answer.pr_record->summary.checks, "PENDING");
}

// A wait of an hour that reads once an hour, on the real clock, stopped from
// another thread: it ends soon after the cancel (a sleep that ignored it
// would hang for the hour), with the state as last read, and leaves no
// waiter file behind; with change notification and without.
TEST(WaitEngine, ACancelFromAnotherThreadEndsTheWaitAtOnce) {
  SystemChangeWatchSource notifications;
  for (ChangeWatchSource* changes :
       {static_cast<ChangeWatchSource*>(nullptr), static_cast<ChangeWatchSource*>(&notifications)}) {
    test::TestHome home;
    SystemClock clock;
    test::write_daemon_status(test::live_daemon(clock.now()));
    put("PENDING", clock.now());
    RecordingFrontEnd front;
    WaitCancel cancel;
    std::future<WaitAnswer> waiting = std::async(std::launch::async, [&] {
      WaitRequest request = green_request(3600);
      request.poll = 3600;
      return run_wait(request, WaitEnv{clock, changes}, front, &cancel);
    });
    // Cancelled while it sleeps, after its first look at the record.
    while (!front.progressed()) {
      ASSERT_NE(waiting.wait_for(std::chrono::milliseconds(10)), std::future_status::ready);
    }
    const std::vector<Waiter> live = live_waiters(clock.now());
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].pid, ::getpid());
    EXPECT_TRUE(std::filesystem::exists(waiter_path(::getpid(), live[0].serial)));
    cancel.cancel();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the wait hangs";
    const WaitAnswer answer = waiting.get();
    EXPECT_EQ(answer.ending, WaitEnding::cancelled);
    EXPECT_EQ(answer.status, 1);
    const std::string line = pr_summary_line(k_ref.text(), with_checks("PENDING"), {});
    EXPECT_EQ(answer.line, "cancelled: " + line);
    EXPECT_EQ(answer.state, line);
    EXPECT_FALSE(std::filesystem::exists(waiter_path(::getpid(), live[0].serial)));
    EXPECT_TRUE(std::filesystem::is_empty(waiters_dir()));
  }
}

} // namespace
} // namespace vantle
