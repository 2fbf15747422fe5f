// Another process that holds an exclusive flock on a file, as a `vantle
// watch` stopped inside the watch-list lock would.
#pragma once

#include <filesystem>

#include <sys/types.h>

namespace vantle::test {

class LockHolder {
public:
  // Forks a child that opens (creating) `path`, locks it and holds the lock
  // until release(), or for `hold_ms` milliseconds when that is not 0;
  // returns once the lock is held.
  explicit LockHolder(const std::filesystem::path& path, unsigned hold_ms = 0);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Whether the child took the lock.
  bool holding() const { return m_holding; }
  // Lets the child drop the lock and end; waits for it.
  void release();

private:
  pid_t m_pid = -1;
  int m_release_fd = -1;
  bool m_holding = false;
};

} // namespace vantle::test
