#include "store/events.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "store/paths.h"

namespace vantle {
namespace {

// A log larger than this (20 MiB) is rotated before the next line.
constexpr off_t k_rotate_bytes = 20'971'520;

Status write_all(int fd, std::string_view text, const std::filesystem::path& path) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return fail(os_error(fmt::format("cannot write {}", path.string()), n < 0 ? errno : EIO));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

} // namespace

Status append_event(const Json& event) {
  const std::filesystem::path path = events_path();
  struct stat info{};
  if (::stat(path.c_str(), &info) == 0 && info.st_size > k_rotate_bytes) {
    const std::filesystem::path old = events_old_path();
    if (::rename(path.c_str(), old.c_str()) != 0) {
      return fail(os_error(fmt::format("cannot rename {} to {}", path.string(), old.string()), errno));
    }
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    return fail(os_error(fmt::format("cannot open {}", path.string()), errno));
  }
  // One write for the line and its newline, so that a line is never split
  // from its end by another writer.
  Status written = write_all(fd, to_compact(event) + "\n", path);
  if (::close(fd) != 0 && written) {
    written = fail(os_error(fmt::format("cannot write {}", path.string()), errno));
  }
  return written;
}

void touch_nudge() {
  const std::filesystem::path path = nudge_path();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    return;
  }
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  (void)::futimens(fd, times);
  ::close(fd);
}

} // namespace vantle
