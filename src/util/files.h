// Small file helpers: whole-file reads and writes that never block on a
// special file, private directories, and modification times.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <sys/types.h>

#include "util/result.h"

namespace vantle {

// The file's modification time (following links) with the fraction, or
// nothing when it cannot be read.
std::optional<double> file_mtime(const std::filesystem::path& path);

// The modification time held in a stat result, with the fraction.
double stat_mtime(const struct stat& st);

// Writes all of `text` to the descriptor, resuming after short writes and
// interruptions. On failure: "cannot write {path}: {error}".
Status write_fd(int fd, std::string_view text, const std::filesystem::path& path);

// Creates or truncates the file (close-on-exec, `mode` before the umask) and
// writes all of `text`. On failure: "cannot write {path}: {error}"; the file
// may hold part of the text.
Status write_whole_file(const std::filesystem::path& path, std::string_view text, mode_t mode);

// Creates a new file (it must not exist, and a symbolic link in its place is
// not followed), gives it exactly `mode` whatever the umask, and writes all
// of `text`. On failure: "cannot write {path}: {error}" and the file is
// removed again if it was created.
Status write_new_file(const std::filesystem::path& path, std::string_view text, mode_t mode);

// The same for a file nobody but its owner may ever use: it is created with
// `mode` before the umask, which can only take bits away, and is not
// changed after (one create, one write, one close). For the many small
// files the daemon replaces every poll.
Status write_new_private_file(const std::filesystem::path& path, std::string_view text, mode_t mode);

// Opens (creating it if missing) a regular file that only its owner may
// use: `flags` (O_WRONLY or O_RDWR, O_APPEND...) plus close-on-exec, never
// through a symbolic link and never blocking on a FIFO. A link, FIFO or
// other special file at the name fails with "cannot open {path}: not a
// regular file"; a file this user owns is made 0600 whatever the umask.
Result<int, OsError> open_private_file(const std::filesystem::path& path, int flags);

// Why a file gave no content.
struct FileReadError {
  bool missing = false; // nothing is there (or a parent is not a directory)
  std::string reason;   // "not a regular file", "larger than 4 MiB" or the system's error text
};

// The whole content of a regular file of at most `max_bytes`. The file is
// opened without blocking and checked before anything is read, so a FIFO,
// a device or a huge file fails at once instead of hanging or filling memory.
Result<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// The fast read of a directory entry that readdir said is a regular file:
// `name` in the open directory `dir_fd`, opened without blocking and read
// whole into `out`, whose buffer is reused, with no stat. False on any
// failure, on more than `max_bytes` and on an empty file (the caller then
// takes the path of read_regular_file, which checks and says why).
bool read_regular_entry(int dir_fd, const char* name, std::size_t max_bytes, std::string& out);

// What read_regular_file would fail with, found without reading the
// content; nothing when it would succeed.
std::optional<FileReadError> regular_file_problem(const std::filesystem::path& path, std::size_t max_bytes);

// "larger than N MiB" (or KiB, or bytes) for a size limit.
std::string size_limit_text(std::size_t max_bytes);

// `bytes` random bytes from the system's generator as lower-case
// hexadecimal; used to make names that other processes cannot guess. Small
// requests are served from a per-thread buffer filled 256 bytes at a time,
// so a name costs a system call only every few dozen names.
std::string random_hex(std::size_t bytes);

// Makes `dir` a directory only its owner may enter: missing directories
// (parents included) are created with mode 0700 whatever the umask, and an
// existing `dir` that this user owns loses every group and other bit. Errors
// are ignored: an unusable directory shows up in the reads and writes.
void make_private_dir(const std::filesystem::path& dir);

// The nearest folder from `dir` upwards that holds a ".git" entry (a git
// checkout's top, or a worktree's); nothing when none does.
std::optional<std::filesystem::path> checkout_root(std::filesystem::path dir);

} // namespace vantle
