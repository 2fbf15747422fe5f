#include "util/io.h"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <vector>

#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "util/time.h"

namespace vantle {

void FdOutput::write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(m_fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void FdOutput::write_pieces(std::span<const std::string_view> pieces) {
  // writev takes at most IOV_MAX pieces at a time; a short write resumes
  // inside the piece it stopped in.
  constexpr std::size_t k_batch = 1024;
  std::vector<iovec> batch;
  std::size_t next = 0;
  std::size_t offset = 0; // into pieces[next]
  while (next < pieces.size()) {
    batch.clear();
    for (std::size_t i = next; i < pieces.size() && batch.size() < k_batch; ++i) {
      const std::string_view piece = i == next ? pieces[i].substr(offset) : pieces[i];
      if (!piece.empty()) {
        batch.push_back({const_cast<char*>(piece.data()), piece.size()});
      }
    }
    if (batch.empty()) {
      return;
    }
    const ssize_t n = ::writev(m_fd, batch.data(), static_cast<int>(batch.size()));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    auto written = static_cast<std::size_t>(n);
    while (next < pieces.size() && written >= pieces[next].size() - offset) {
      written -= pieces[next].size() - offset;
      ++next;
      offset = 0;
    }
    offset += written;
  }
}

bool FdOutput::is_terminal() { return ::isatty(m_fd) == 1; }

std::size_t FdOutput::columns() {
  winsize size{};
  if (::ioctl(m_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
}

double SystemClock::now() { return system_now(); }

double SystemClock::monotonic() { return monotonic_now(); }

void SystemClock::sleep(double seconds) {
  if (!(seconds > 0)) {
    return;
  }
  // Clamp to about a century: a larger sleep cannot be represented and would
  // never end anyway.
  constexpr double k_longest = 3.2e9;
  if (seconds > k_longest) {
    seconds = k_longest;
  }
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
  while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
  }
}

std::optional<std::string> StdinInput::read_all() {
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return data;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

} // namespace vantle
