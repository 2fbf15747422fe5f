#include "support/lock_holder.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantle::test {

namespace {

// A pipe whose ends a spawned vantle does not inherit.
bool private_pipe(int ends[2]) {
  if (::pipe(ends) != 0) {
    return false;
  }
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  return true;
}

} // namespace

LockHolder::LockHolder(const std::filesystem::path& path, unsigned hold_ms) {
  int ready[2];
  int go[2];
  if (!private_pipe(ready)) {
    return;
  }
  if (!private_pipe(go)) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  const std::string name = path.string();
  m_pid = ::fork();
  if (m_pid == 0) {
    // Only async-signal-safe calls: the parent may run threads.
    ::close(ready[0]);
    ::close(go[1]);
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
      ::_exit(1);
    }
    (void)!::write(ready[1], "x", 1);
    if (hold_ms != 0) {
      ::usleep(hold_ms * 1000); // the lock goes with the process
      ::_exit(0);
    }
    char byte = 0;
    while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(go[0]);
  m_release_fd = go[1];
  char byte = 0;
  ssize_t n = 0;
  while ((n = ::read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  m_holding = n == 1;
}

LockHolder::~LockHolder() { release(); }

void LockHolder::release() {
  if (m_release_fd >= 0) {
    ::close(m_release_fd);
    m_release_fd = -1;
  }
  if (m_pid > 0) {
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
  }
  m_holding = false;
}

} // namespace vantle::test
