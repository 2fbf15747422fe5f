// Reading and replacing files that a person owns (an agent's settings): a
// missing file is not an error, a replacement is atomic and keeps the file's
// permissions, and a symbolic link keeps pointing where it did.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vantle {

// The largest file read_user_file reads, as for the state files.
inline constexpr std::size_t k_max_user_file_bytes = 4 * 1024 * 1024;

// The file's content, nothing when it does not exist; "cannot read {path}:
// {error}" when it cannot be read. Only a regular file (a symbolic link to
// one is followed) of at most k_max_user_file_bytes is read, opened without
// blocking: a FIFO, a device or a larger file fails at once, and so does a
// symbolic link that leads nowhere (its target is named).
Result<std::optional<std::string>, OsError> read_user_file(const std::filesystem::path& path);

// Replaces the content of the file (through symbolic links, of the file
// they lead to): writes a temporary file beside it, flushes it and renames it
// over the old one, so a reader sees the old or the new content. The mode of
// the old file is kept; a new file gets 0666 before the umask, and the
// folders it needs are created. A failure leaves the old file as it was. A
// symbolic link that leads nowhere is refused, not followed into new folders.
Status replace_user_file(const std::filesystem::path& path, std::string_view text);

// Removes the file (a symbolic link itself, not what it leads to); a file
// that is not there is no error.
Status remove_user_file(const std::filesystem::path& path);

} // namespace vantle
