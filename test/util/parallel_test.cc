#include "util/parallel.h"

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(RunJobs, EveryJobRunsOnceOnAtMostTheGivenThreads) {
  struct Case {
    std::size_t count;
    std::size_t max_threads;
  };
  for (const Case& c : {Case{0, 4}, Case{1, 4}, Case{2, 4}, Case{3, 4}, Case{100, 4}, Case{7, 1}, Case{5, 0}}) {
    std::vector<std::atomic<int>> runs(c.count);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    run_jobs(c.count, c.max_threads, [&](std::size_t i) {
      runs[i].fetch_add(1);
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    });
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(runs[i].load(), 1) << "job " << i << " of " << c.count;
    }
    EXPECT_LE(threads.size(), std::max<std::size_t>(1, std::min(c.max_threads, c.count))) << c.count;
    if (c.count == 1) {
      EXPECT_EQ(*threads.begin(), std::this_thread::get_id()); // a single job needs no thread
    } else if (c.count > 1) {
      EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
    }
  }
}

TEST(RunJobs, AnswersLandInTheirOwnSlotsWhateverTheOrderOfCompletion) {
  std::vector<std::size_t> slots(40, 0);
  run_jobs(slots.size(), 4, [&](std::size_t i) {
    std::this_thread::sleep_for(std::chrono::microseconds((40 - i) * 50));
    slots[i] = i * i;
  });
  for (std::size_t i = 0; i < slots.size(); ++i) {
    EXPECT_EQ(slots[i], i * i);
  }
}

TEST(RunJobs, AThrowingJobIsRethrownAfterEveryWorkerHasEnded) {
  std::atomic<int> running{0};
  std::atomic<int> finished{0};
  const auto job = [&](std::size_t i) {
    running.fetch_add(1);
    if (i == 3) {
      throw std::runtime_error("job 3 failed");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    finished.fetch_add(1);
    running.fetch_sub(1);
  };
  try {
    run_jobs(20, 4, job);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "job 3 failed");
  }
  // Only the failed job is still counted as running: the others all ended
  // before the call returned.
  EXPECT_EQ(running.load(), 1);
  EXPECT_LT(finished.load(), 20);

  // A single job throws straight through on the calling thread.
  EXPECT_THROW(run_jobs(1, 4, [](std::size_t) { throw std::logic_error("single"); }), std::logic_error);
}

} // namespace
} // namespace vantle
