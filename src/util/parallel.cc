#include "util/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vantle {
namespace {

// What the workers share: the next index and the first failure.
class JobQueue {
public:
  JobQueue(std::size_t count, const std::function<void(std::size_t)>& job) : m_count(count), m_job(job) {}

  // Takes indexes until none is left or a job has failed. Never throws: an
  // exception escaping a thread would end the process.
  void work() noexcept {
    while (!m_failed.load()) {
      const std::size_t index = m_next.fetch_add(1);
      if (index >= m_count) {
        return;
      }
      try {
        m_job(index);
      } catch (...) {
        std::lock_guard lock(m_mutex);
        if (!m_error) {
          m_error = std::current_exception();
        }
        m_failed.store(true);
      }
    }
  }

  void rethrow_failure() const {
    if (m_error) {
      std::rethrow_exception(m_error);
    }
  }

private:
  const std::size_t m_count;
  const std::function<void(std::size_t)>& m_job;
  std::atomic<std::size_t> m_next{0};
  std::atomic<bool> m_failed{false};
  std::mutex m_mutex;
  std::exception_ptr m_error;
};

} // namespace

void run_jobs(std::size_t count, std::size_t max_threads, const std::function<void(std::size_t index)>& job) {
  if (count == 0) {
    return;
  }
  if (count == 1) {
    job(0);
    return;
  }
  JobQueue queue(count, job);
  const std::size_t wanted = std::clamp<std::size_t>(max_threads, 1, count);
  std::vector<std::thread> workers;
  workers.reserve(wanted);
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      workers.emplace_back([&queue] { queue.work(); });
    } catch (const std::system_error&) {
      break; // fewer threads than wanted: the ones running share the jobs
    }
  }
  if (workers.empty()) {
    queue.work();
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  queue.rethrow_failure();
}

} // namespace vantle
