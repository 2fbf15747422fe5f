// A small pool for independent jobs that end before the call returns.
#pragma once

#include <cstddef>
#include <functional>

namespace vantle {

// Runs job(0) .. job(count - 1). One job runs on the calling thread; two or
// more run on min(max_threads, count) worker threads that take the next index
// from a shared counter, so each job runs exactly once in any order. Returns
// when every worker has ended. An exception thrown by a job stops the workers
// from taking further jobs and is rethrown here, on the calling thread, after
// all of them have been joined (the first one wins; the rest are dropped).
// When no thread can be started the jobs run on the calling thread.
void run_jobs(std::size_t count, std::size_t max_threads, const std::function<void(std::size_t index)>& job);

} // namespace vantle
