#include "util/user_file.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "util/files.h"

namespace vantle {
namespace {
namespace fs = std::filesystem;

// Where the path's symbolic links lead, as far as they lead (a loop stops
// after a bounded number of steps, and the open reports it).
fs::path through_links(fs::path path) {
  for (int step = 0; step < 40; ++step) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) {
      break;
    }
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) {
      break;
    }
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

// A new file beside the target, opened for writing; -1 with errno set.
int open_temporary(const fs::path& target, fs::path& temp, mode_t mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = target;
    temp += fmt::format(".vantle-{}-{}.tmp", ::getpid(), random_hex(8));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  return -1;
}

// Where the path's symbolic links lead when that is nowhere: nothing when
// the path is no link or leads to something.
std::optional<fs::path> dangling_link(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    return std::nullopt;
  }
  if (::stat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
    return std::nullopt;
  }
  return through_links(path);
}

} // namespace

Result<std::optional<std::string>, OsError> read_user_file(const fs::path& path) {
  if (std::optional<fs::path> dangling = dangling_link(path)) {
    return fail(OsError{fmt::format("cannot read {}: it is a symbolic link to {}, which does not exist", path.string(),
                                    dangling->string())});
  }
  Result<std::string, FileReadError> data = read_regular_file(path, k_max_user_file_bytes);
  if (!data) {
    if (data.error().missing) {
      return std::optional<std::string>();
    }
    return fail(OsError{fmt::format("cannot read {}: {}", path.string(), data.error().reason)});
  }
  return std::optional<std::string>(std::move(*data));
}

Status replace_user_file(const fs::path& path, std::string_view text) {
  if (std::optional<fs::path> dangling = dangling_link(path)) {
    return fail(OsError{fmt::format("cannot write {}: it is a symbolic link to {}, which does not exist", path.string(),
                                    dangling->string())});
  }
  const fs::path target = through_links(path);
  struct stat old {};
  const bool existed = ::stat(target.c_str(), &old) == 0;
  if (!existed) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
      return fail(OsError{fmt::format("cannot create {}: {}", target.parent_path().string(), ec.message())});
    }
  }
  fs::path temp;
  // A new file gets what open's mode and the umask give it; an old file's
  // mode is copied exactly, whatever the umask says.
  const int fd = open_temporary(target, temp, existed ? 0600 : 0666);
  if (fd < 0) {
    return fail(os_error(fmt::format("cannot write a file beside {}", target.string()), errno));
  }
  Status status = write_fd(fd, text, target);
  if (status && existed && ::fchmod(fd, old.st_mode & 07777) != 0) {
    status = fail(os_error(fmt::format("cannot set the mode of {}", temp.string()), errno));
  }
  if (status && ::fsync(fd) != 0) {
    status = fail(os_error(fmt::format("cannot write {}", target.string()), errno));
  }
  if (::close(fd) != 0 && status) {
    status = fail(os_error(fmt::format("cannot write {}", target.string()), errno));
  }
  if (status && ::rename(temp.c_str(), target.c_str()) != 0) {
    status = fail(os_error(fmt::format("cannot replace {}", target.string()), errno));
  }
  if (!status) {
    ::unlink(temp.c_str());
  }
  return status;
}

Status remove_user_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(os_error(fmt::format("cannot remove {}", path.string()), errno));
  }
  return {};
}

} // namespace vantle
