// Reading and replacing files that a person owns (an agent's settings): a
// missing file is not an error, a replacement is atomic and keeps the file's
// permissions, and a symbolic link keeps pointing where it did.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vantle {

// The file's content, nothing when it does not exist; "cannot read {path}:
// {error}" when it cannot be read.
Result<std::optional<std::string>, OsError> read_user_file(const std::filesystem::path& path);

// Replaces the content of the file (through symbolic links, of the file
// they lead to): writes a temporary file beside it, flushes it and renames it
// over the old one, so a reader sees the old or the new content. The mode of
// the old file is kept; a new file gets 0666 before the umask, and the
// folders it needs are created. A failure leaves the old file as it was.
Status replace_user_file(const std::filesystem::path& path, std::string_view text);

// Removes the file (a symbolic link itself, not what it leads to); a file
// that is not there is no error.
Status remove_user_file(const std::filesystem::path& path);

} // namespace vantle
