#include "store/events.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "store/paths.h"
#include "util/files.h"

namespace vantle {
namespace {

// A log larger than this (20 MiB) is rotated before the next line.
constexpr off_t k_rotate_bytes = 20'971'520;

OsError write_error(const std::filesystem::path& path, int errnum) {
  return os_error(fmt::format("cannot write {}", path.string()), errnum);
}

// How far back a torn line is looked for. An event line is far shorter; a
// longer tail without a line end was not left by an append of ours and is
// kept as it is.
constexpr off_t k_torn_window = 1 << 20;

// Reads `size` bytes at `offset`; false on a read error.
bool read_at(int fd, char* buf, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, buf, size, offset);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    buf += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// Where the log should end before the next line: after its last "\n". A
// crash or a full disk in the middle of an append leaves a torn line behind,
// which must not become the head of the next event, so it is cut off.
Result<off_t, OsError> complete_length(int fd, off_t size, const std::filesystem::path& path) {
  char last = '\n';
  if (size == 0 || (read_at(fd, &last, 1, size - 1) && last == '\n')) {
    return size;
  }
  const off_t floor = size > k_torn_window ? size - k_torn_window : 0;
  char buf[65536];
  for (off_t end = size; end > floor;) {
    const off_t start = std::max(floor, end - static_cast<off_t>(sizeof buf));
    const auto length = static_cast<std::size_t>(end - start);
    if (!read_at(fd, buf, length, start)) {
      return fail(os_error(fmt::format("cannot read {}", path.string()), errno != 0 ? errno : EIO));
    }
    for (std::size_t i = length; i > 0; --i) {
      if (buf[i - 1] == '\n') {
        return start + static_cast<off_t>(i);
      }
    }
    end = start;
  }
  return floor == 0 ? off_t{0} : size;
}

// Appends the whole line, handing it to one write; when the disk is full
// the file is cut back to `size`, so no half line stays behind.
Status append_line(int fd, std::string_view line, off_t size, const std::filesystem::path& path) {
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      if (rest.size() != line.size()) {
        (void)!::ftruncate(fd, size);
      }
      return fail(write_error(path, error));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

} // namespace

Status append_event(const Json& event) {
  // The loops of several hosts append from their own threads: one append
  // must not take another's line in progress for a torn one.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const std::filesystem::path path = events_path();
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && info.st_size > k_rotate_bytes) {
    const std::filesystem::path old = events_old_path();
    if (::rename(path.c_str(), old.c_str()) != 0) {
      return fail(os_error(fmt::format("cannot rename {} to {}", path.string(), old.string()), errno));
    }
  }
  // Read as well as appended to: the end of the last line is looked for
  // first.
  Result<int, OsError> opened = open_private_file(path, O_RDWR | O_APPEND);
  if (!opened) {
    return fail(std::move(opened).error());
  }
  const int fd = *opened;
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(write_error(path, error));
  }
  Result<off_t, OsError> complete = complete_length(fd, info.st_size, path);
  Status written = complete ? Status() : Status(fail(complete.error()));
  if (written && *complete != info.st_size && ::ftruncate(fd, *complete) != 0) {
    written = fail(write_error(path, errno));
  }
  if (written) {
    written = append_line(fd, to_compact(event) + "\n", *complete, path);
  }
  if (::close(fd) != 0 && written) {
    written = fail(write_error(path, errno));
  }
  return written;
}

void touch_nudge() {
  // A FIFO, a device or a link planted at the name is left alone.
  Result<int, OsError> opened = open_private_file(nudge_path(), O_WRONLY);
  if (!opened) {
    return;
  }
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  (void)::futimens(*opened, times);
  ::close(*opened);
}

} // namespace vantle
