#include "store/list_lock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "util/files.h"

namespace vantle {
namespace {

enum class Locked { yes, busy, unsupported };

// Polls for the lock until the deadline: flock has no timed wait, and a
// signal-based timer would reach into the daemon's threads. The pause grows
// from 1 ms to 25 ms, so a short hold costs a waiter little and a long one
// costs it few wake-ups.
Locked lock_within(int fd, double seconds) {
  using Steady = std::chrono::steady_clock;
  const auto deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                            std::chrono::duration<double>(std::max(seconds, 0.0)));
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return Locked::yes;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      return Locked::unsupported;
    }
    if (Steady::now() >= deadline) {
      return Locked::busy;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(25));
  }
}

} // namespace

ListStatus list_status(Status status) {
  if (status) {
    return {};
  }
  return fail(ListError{ListError::Kind::os, std::move(status).error().message});
}

ListStatus with_list_lock(WatchList list, const std::function<ListStatus()>& action, double wait_seconds) {
  const std::filesystem::path path = lock_path(list);
  // Opened for appending (a lock file is never written): a planted link is
  // refused and a FIFO cannot block the open.
  Result<int, OsError> opened = open_private_file(path, O_WRONLY | O_APPEND);
  if (!opened) {
    return list_status(fail(std::move(opened).error()));
  }
  struct Held {
    int fd;
    bool locked = false;
    ~Held() {
      if (locked) {
        ::flock(fd, LOCK_UN);
      }
      ::close(fd);
    }
  } held{*opened};
  const Locked locked = lock_within(held.fd, wait_seconds);
  if (locked == Locked::busy) {
    return fail(ListError{ListError::Kind::busy,
                          fmt::format("{} has been held by another process for more than {} s (`lsof {}` shows "
                                      "which)",
                                      path.string(), wait_seconds, path.string())});
  }
  held.locked = locked == Locked::yes;
  return action();
}

} // namespace vantle
