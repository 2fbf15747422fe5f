// File modification times as Unix seconds.
#pragma once

#include <filesystem>
#include <optional>

namespace vantle {

// The file's modification time (following links) with the fraction, or
// nothing when it cannot be read.
std::optional<double> file_mtime(const std::filesystem::path& path);

} // namespace vantle
