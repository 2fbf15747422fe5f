#include "store/daemon_lock.h"

#include <cerrno>
#include <charconv>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include "store/json_file.h"
#include "store/paths.h"
#include "util/files.h"
#include "util/json.h"

namespace vantle {
namespace {

// Whether another open file description holds the lock; the probe takes a
// shared lock and lets go of it at once.
bool held_by_another(int fd) {
  while (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    if (errno != EINTR) {
      return errno == EWOULDBLOCK;
    }
  }
  ::flock(fd, LOCK_UN);
  return false;
}

// The decimal pid at the start of the lock file.
std::optional<pid_t> pid_in(int fd) {
  char buf[32];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n <= 0) {
    return std::nullopt;
  }
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(buf, buf + n, pid);
  if (ec != std::errc() || end == buf || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

// The pid daemon.json names, for a lock file an older writer left empty.
std::string pid_text(int fd) {
  if (const std::optional<pid_t> pid = pid_in(fd)) {
    return std::to_string(*pid);
  }
  if (const std::optional<Json> status = read_json_file(daemon_status_path())) {
    if (const Json& pid = json_at(*status, {"pid"}); pid.is_number_integer()) {
      return to_compact(pid);
    }
  }
  return "?";
}

} // namespace

DaemonLock::DaemonLock(DaemonLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

DaemonLock::~DaemonLock() {
  if (m_fd >= 0) {
    ::close(m_fd); // lets go of the lock
  }
}

Result<DaemonLock, DaemonLockError> lock_daemon() {
  Result<int, OsError> opened = open_private_file(daemon_lock_path(), O_RDWR);
  if (!opened) {
    return fail(DaemonLockError{false, std::move(opened).error().message});
  }
  DaemonLock lock(*opened);
  const int fd = *opened;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return fail(
          DaemonLockError{true, fmt::format("another vantle daemon (pid {}) is already running", pid_text(fd))});
    }
    if (errno != EINTR) {
      return fail(
          DaemonLockError{false, os_error(fmt::format("cannot lock {}", daemon_lock_path().string()), errno).message});
    }
  }
  // The pid is only a hint for the messages: the lock itself decides.
  const std::string pid = fmt::format("{}\n", ::getpid());
  if (::ftruncate(fd, 0) == 0) {
    (void)!::pwrite(fd, pid.data(), pid.size(), 0);
  }
  return lock;
}

std::optional<pid_t> daemon_lock_holder() {
  const int fd = ::open(daemon_lock_path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::optional<pid_t> holder;
  if (held_by_another(fd)) {
    holder = pid_in(fd).value_or(0);
  }
  ::close(fd);
  return holder;
}

} // namespace vantle
