// One daemon per state directory: the daemon holds an exclusive lock on
// daemon.lock for its whole life, and writes its pid into the file.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

#include "util/result.h"

namespace vantle {

struct DaemonLockError {
  bool held = false; // another process holds the lock
  std::string message;
};

// The held lock; released when it is destroyed (or the process ends).
class DaemonLock {
public:
  DaemonLock(DaemonLock&& other) noexcept;
  DaemonLock& operator=(DaemonLock&&) = delete;
  DaemonLock(const DaemonLock&) = delete;
  DaemonLock& operator=(const DaemonLock&) = delete;
  ~DaemonLock();

private:
  friend Result<DaemonLock, DaemonLockError> lock_daemon();
  explicit DaemonLock(int fd) : m_fd(fd) {}
  int m_fd = -1;
};

// Takes the exclusive lock on <state>/daemon.lock without waiting (a regular
// file of this user's, never opened through a symbolic link, close-on-exec
// so that no child process inherits it) and writes this process's pid into
// the file. When another process holds it: `held` and "another vantle daemon
// (pid N) is already running", N from the lock file, else daemon.json's
// `pid`, else "?". Otherwise the system's error ("cannot open ...").
Result<DaemonLock, DaemonLockError> lock_daemon();

// The pid that the daemon holding the lock wrote, when a process holds it
// now; nothing when none does. Creates nothing.
std::optional<pid_t> daemon_lock_holder();

} // namespace vantle
