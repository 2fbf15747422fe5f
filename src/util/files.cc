#include "util/files.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __APPLE__
#include <stdlib.h>
#else
#include <sys/random.h>
#endif

#include <fmt/format.h>

namespace vantle {
namespace {

FileReadError read_error(int errnum) {
  return FileReadError{errnum == ENOENT || errnum == ENOTDIR, error_text(errnum)};
}

// The checks made before a byte is read: a regular file within the limit.
std::optional<FileReadError> unusable(const struct stat& st, std::size_t max_bytes) {
  if (!S_ISREG(st.st_mode)) {
    return FileReadError{false, "not a regular file"};
  }
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return FileReadError{false, size_limit_text(max_bytes)};
  }
  return std::nullopt;
}

// Opens for reading without blocking (a FIFO would otherwise wait for a
// writer) after checking that a regular file is there, which spares devices
// the open; the descriptor is checked again, as the file may have been
// replaced in between.
Result<int, FileReadError> open_regular(const std::filesystem::path& path, std::size_t max_bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return fail(read_error(errno));
  }
  if (std::optional<FileReadError> problem = unusable(st, max_bytes)) {
    return fail(std::move(*problem));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return fail(read_error(errno));
  }
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(read_error(error));
  }
  if (std::optional<FileReadError> problem = unusable(st, max_bytes)) {
    ::close(fd);
    return fail(std::move(*problem));
  }
  return fd;
}

bool fill_random(unsigned char* out, std::size_t size) {
#ifdef __APPLE__
  ::arc4random_buf(out, size);
  return true;
#else
  while (size > 0) {
    const ssize_t n = ::getrandom(out, size, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
#endif
}

bool fill_from_urandom(unsigned char* out, std::size_t size) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  while (size > 0) {
    const ssize_t n = ::read(fd, out, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  return true;
}

// Creates the directory and its missing parents, each 0700 whatever the
// umask.
void create_private(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    ::chmod(dir.c_str(), 0700);
    return;
  }
  if (errno != ENOENT || !dir.has_parent_path() || dir.parent_path() == dir) {
    return;
  }
  create_private(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) == 0) {
    ::chmod(dir.c_str(), 0700);
  }
}

} // namespace

Status write_fd(int fd, std::string_view text, const std::filesystem::path& path) {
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

std::optional<double> file_mtime(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return stat_mtime(st);
}

double stat_mtime(const struct stat& st) {
#ifdef __APPLE__
  const timespec& t = st.st_mtimespec;
#else
  const timespec& t = st.st_mtim;
#endif
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

Status write_whole_file(const std::filesystem::path& path, std::string_view text, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    return fail(os_error(fmt::format("cannot write {}", path.string()), errno));
  }
  if (Status written = write_fd(fd, text, path); !written) {
    ::close(fd);
    return written;
  }
  if (::close(fd) != 0) {
    return fail(os_error(fmt::format("cannot write {}", path.string()), errno));
  }
  return {};
}

namespace {

Status write_created(int fd, const std::filesystem::path& path, std::string_view text, bool exact, mode_t mode) {
  Status written = !exact || ::fchmod(fd, mode) == 0
                       ? write_fd(fd, text, path)
                       : fail(os_error(fmt::format("cannot write {}", path.string()), errno));
  if (::close(fd) != 0 && written) {
    written = fail(os_error(fmt::format("cannot write {}", path.string()), errno));
  }
  if (!written) {
    ::unlink(path.c_str());
  }
  return written;
}

Status create_and_write(const std::filesystem::path& path, std::string_view text, mode_t mode, bool exact) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    return fail(os_error(fmt::format("cannot write {}", path.string()), errno));
  }
  return write_created(fd, path, text, exact, mode);
}

} // namespace

Status write_new_file(const std::filesystem::path& path, std::string_view text, mode_t mode) {
  return create_and_write(path, text, mode, true);
}

Status write_new_private_file(const std::filesystem::path& path, std::string_view text, mode_t mode) {
  return create_and_write(path, text, mode, false);
}

Result<int, OsError> open_private_file(const std::filesystem::path& path, int flags) {
  const auto not_regular = [&] { return OsError{fmt::format("cannot open {}: not a regular file", path.string())}; };
  struct stat st {};
  // A directory is left to the open, whose error names it.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return fail(not_regular());
  }
  const int fd = ::open(path.c_str(), flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    return fail(os_error(fmt::format("cannot open {}", path.string()), errno));
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(not_regular());
  }
  // Also for a file an older version left 0644.
  if (st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0600) {
    ::fchmod(fd, 0600);
  }
  return fd;
}

Result<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  Result<int, FileReadError> opened = open_regular(path, max_bytes);
  if (!opened) {
    return fail(std::move(opened).error());
  }
  const int fd = *opened;
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<std::size_t>(n));
      if (data.size() > max_bytes) { // grown since it was looked at
        ::close(fd);
        return fail(FileReadError{false, size_limit_text(max_bytes)});
      }
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int error = errno;
      ::close(fd);
      return fail(read_error(error));
    }
  }
  ::close(fd);
  return data;
}

bool read_regular_entry(int dir_fd, const char* name, std::size_t max_bytes, std::string& out) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  // No stat: the caller saw a regular file, and whatever else may have taken
  // its place since fails here and goes to the general read. A directory
  // fails to read, a FIFO reads nothing or would block, a device reads past
  // the limit. An empty file goes there too, which reads it alike.
  out.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      if (out.size() > max_bytes) {
        ::close(fd);
        return false;
      }
      // A regular file's read comes back short only at its end: asking
      // again would cost every file of a listing one more system call.
      if (static_cast<std::size_t>(n) < sizeof buf) {
        break;
      }
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return !out.empty();
}

std::optional<FileReadError> regular_file_problem(const std::filesystem::path& path, std::size_t max_bytes) {
  Result<int, FileReadError> opened = open_regular(path, max_bytes);
  if (!opened) {
    return std::move(opened).error();
  }
  ::close(*opened);
  return std::nullopt;
}

std::string size_limit_text(std::size_t max_bytes) {
  constexpr std::size_t k_kib = 1024;
  constexpr std::size_t k_mib = k_kib * k_kib;
  if (max_bytes >= k_mib && max_bytes % k_mib == 0) {
    return fmt::format("larger than {} MiB", max_bytes / k_mib);
  }
  if (max_bytes >= k_kib && max_bytes % k_kib == 0) {
    return fmt::format("larger than {} KiB", max_bytes / k_kib);
  }
  return fmt::format("larger than {} bytes", max_bytes);
}

std::string random_hex(std::size_t bytes) {
  constexpr std::size_t k_pool_bytes = 256;
  // Bytes taken once are never handed out again, so two names never share
  // them; a fork copies the pool, but the names also carry the process id.
  thread_local unsigned char pool[k_pool_bytes];
  thread_local std::size_t pool_left = 0;
  std::string raw(bytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  bool filled = false;
  if (bytes <= k_pool_bytes / 4) {
    if (pool_left < bytes && (fill_random(pool, k_pool_bytes) || fill_from_urandom(pool, k_pool_bytes))) {
      pool_left = k_pool_bytes;
    }
    if (pool_left >= bytes) {
      std::memcpy(out, pool + (k_pool_bytes - pool_left), bytes);
      std::memset(pool + (k_pool_bytes - pool_left), 0, bytes);
      pool_left -= bytes;
      filled = true;
    }
  } else {
    filled = fill_random(out, bytes) || fill_from_urandom(out, bytes);
  }
  if (!filled) {
    // Without a generator the name is still unique enough for O_EXCL to
    // settle any clash; it is only no longer secret.
    auto seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                (static_cast<std::uint64_t>(::getpid()) << 32);
    for (std::size_t i = 0; i < bytes; ++i) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      out[i] = static_cast<unsigned char>(seed >> 56);
    }
  }
  static constexpr char k_digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes * 2);
  for (const char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    hex.push_back(k_digits[byte >> 4]);
    hex.push_back(k_digits[byte & 0xf]);
  }
  return hex;
}

void make_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      create_private(dir);
    }
    return;
  }
  // Created before this rule by an older version, or under a wide umask:
  // the records name private repositories, so only the owner may look.
  if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
    ::chmod(dir.c_str(), st.st_mode & 07700);
  }
}

std::optional<std::filesystem::path> checkout_root(std::filesystem::path dir) {
  for (;;) {
    std::error_code ec;
    if (std::filesystem::exists(dir / ".git", ec)) {
      return dir;
    }
    if (!dir.has_relative_path()) {
      return std::nullopt;
    }
    dir = dir.parent_path();
  }
}

} // namespace vantle
