// Small file helpers: whole-file writes and modification times.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <sys/types.h>

#include "util/result.h"

namespace vantle {

// The file's modification time (following links) with the fraction, or
// nothing when it cannot be read.
std::optional<double> file_mtime(const std::filesystem::path& path);

// Creates or truncates the file (close-on-exec, `mode` before the umask) and
// writes all of `text`. On failure: "cannot write {path}: {error}"; the file
// may hold part of the text.
Status write_whole_file(const std::filesystem::path& path, std::string_view text, mode_t mode);

} // namespace vantle
