#include "store/list_lock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "util/files.h"

namespace vantle {
namespace {

enum class Locked { yes, busy, crowded, unsupported };

// When the lock file last changed hands: every holder stamps the file's
// times on taking the lock, so a waiter can tell one holder that hangs
// from a queue of holders that each keep it briefly.
struct Stamp {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return {};
  }
#if defined(__APPLE__)
  return {info.st_ctimespec.tv_sec, info.st_ctimespec.tv_nsec};
#else
  return {info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
#endif
}

// Polls for the lock: flock has no timed wait, and a signal-based timer
// would reach into the daemon's threads. It gives up when one holder has
// kept the lock for `seconds` (the stamp did not change), or when the lock
// never came its way for `k_list_lock_crowd_factor` times that long while
// others took turns. The pause grows from 1 ms to 25 ms, so a short hold
// costs a waiter little and a long one costs it few wake-ups.
Locked lock_within(int fd, double seconds) {
  using Steady = std::chrono::steady_clock;
  const auto span = [](double s) {
    return std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(std::max(s, 0.0)));
  };
  const auto start = Steady::now();
  const auto give_up = start + span(seconds * k_list_lock_crowd_factor);
  auto holder_since = start;
  Stamp seen = stamp_of(fd);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Stamps the hand-over for those still waiting.
      ::futimens(fd, nullptr);
      return Locked::yes;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      return Locked::unsupported;
    }
    const auto now = Steady::now();
    if (const Stamp stamp = stamp_of(fd); !(stamp == seen)) {
      seen = stamp;
      holder_since = now;
    }
    if (now - holder_since >= span(seconds)) {
      return Locked::busy;
    }
    if (now >= give_up) {
      return Locked::crowded;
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
  if (locked == Locked::crowded) {
    return fail(
        ListError{ListError::Kind::busy, fmt::format("{} was taken by other processes in turn for more than {} s",
                                                     path.string(), wait_seconds * k_list_lock_crowd_factor)});
  }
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
