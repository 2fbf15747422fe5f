#include "util/change_watch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/inotify.h>
#elif defined(__APPLE__)
#include <sys/event.h>
#include <time.h>
#endif

namespace vantle {
namespace {

// poll()'s timeout in whole milliseconds, rounded up so a wait never ends
// early, and bounded so a huge value does not overflow.
int timeout_ms(double seconds) {
  if (!(seconds > 0)) {
    return 0;
  }
  return static_cast<int>(std::min(std::ceil(seconds * 1000), 86'400'000.0));
}

class FdCloser {
public:
  explicit FdCloser(int fd) : m_fd(fd) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  int get() const { return m_fd; }

private:
  int m_fd;
};

#if defined(__linux__)
// The daemon renames each record into place (IN_MOVED_TO); IN_CLOSE_WRITE
// catches a record written in place by anything else.
class InotifyWatch final : public ChangeWatch {
public:
  InotifyWatch(int fd, std::string name) : m_fd(fd), m_name(std::move(name)) {}

  bool wait(double seconds) override {
    if (!(seconds > 0)) {
      return false;
    }
    // Events for other records in the folder wake poll() too: wait on
    // until the watched entry's own event or the end of the time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      const double left = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
      pollfd p{m_fd.get(), POLLIN, 0};
      const int ready = ::poll(&p, 1, timeout_ms(left));
      if (ready < 0 && errno != EINTR) {
        return false;
      }
      if (ready > 0 && drain_for_name()) {
        return true;
      }
      if (!(left > 0)) {
        return false;
      }
    }
  }

private:
  // Reads every queued event; true when one names the watched entry.
  bool drain_for_name() {
    alignas(inotify_event) char buffer[8192];
    bool hit = false;
    for (;;) {
      const ssize_t n = ::read(m_fd.get(), buffer, sizeof buffer);
      if (n <= 0) {
        return hit; // EAGAIN: the queue is empty
      }
      for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(n);) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        hit = hit || (event->mask & IN_Q_OVERFLOW) != 0 || (event->len > 0 && m_name == event->name);
        at += sizeof(inotify_event) + event->len;
      }
    }
  }

  FdCloser m_fd;
  std::string m_name;
};
#elif defined(__APPLE__)
// kqueue watches a descriptor, not a name: the directory's descriptor tells
// of any entry renamed into it; the caller re-reads its record then.
class KqueueWatch final : public ChangeWatch {
public:
  KqueueWatch(int kq, int dir) : m_kq(kq), m_dir(dir) {}

  bool wait(double seconds) override {
    if (!(seconds > 0)) {
      return false;
    }
    const double whole = std::floor(seconds);
    timespec limit{static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
    struct kevent event {};
    return ::kevent(m_kq.get(), nullptr, 0, &event, 1, &limit) > 0;
  }

private:
  FdCloser m_kq;
  FdCloser m_dir;
};
#endif

} // namespace

std::unique_ptr<ChangeWatch> SystemChangeWatchSource::watch(const std::filesystem::path& dir, const std::string& name) {
#if defined(__linux__)
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  if (::inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<InotifyWatch>(fd, name);
#elif defined(__APPLE__)
  (void)name;
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC | O_EVTONLY);
  if (dir_fd < 0) {
    return nullptr;
  }
  const int kq = ::kqueue();
  if (kq < 0) {
    ::close(dir_fd);
    return nullptr;
  }
  struct kevent change {};
  EV_SET(&change, dir_fd, EVFILT_VNODE, EV_ADD | EV_CLEAR, NOTE_WRITE, 0, nullptr);
  if (::kevent(kq, &change, 1, nullptr, 0, nullptr) < 0) {
    ::close(kq);
    ::close(dir_fd);
    return nullptr;
  }
  return std::make_unique<KqueueWatch>(kq, dir_fd);
#else
  (void)dir;
  (void)name;
  return nullptr;
#endif
}

} // namespace vantle
