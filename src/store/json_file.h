// Atomic JSON files and reading them back.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/files.h"
#include "util/json.h"
#include "util/result.h"

namespace vantle {

// A state file larger than this (4 MiB) is unreadable: no file the store
// writes comes near it, and reading one costs every command its size.
constexpr std::size_t k_max_state_file_bytes = 4 * 1024 * 1024;

// Writes the pretty form to a new file "<name>.<pid>.<random>.tmp" beside
// the target (created exclusively, never through a symbolic link, mode 0600)
// and renames it over the target, so a reader sees the old or the new file,
// never a part. A failed write removes its temporary file; the target keeps
// its content.
Status write_json_atomic(const std::filesystem::path& path, const Json& value);
Status write_json_atomic(const std::filesystem::path& path, const OrderedJson& value);

// Whether a file name is one of the temporary files of write_json_atomic
// (or of older versions, "<name>.<pid>.tmp"): it ends in ".tmp".
bool is_temporary_name(std::string_view name);

// The whole state file, or why not: missing, not a regular file, larger than
// k_max_state_file_bytes, or the system's error. Never blocks on a FIFO.
Result<std::string, FileReadError> read_state_file(const std::filesystem::path& path);

// The same without the reason: nothing when the file cannot be read.
std::optional<std::string> read_file_text(const std::filesystem::path& path);

// "cannot read {path}: {reason}" when the file exists but cannot be read as
// a state file (not a regular file, too large, no permission); nothing when
// it is missing or readable. Content that does not parse is not its concern.
std::optional<std::string> state_file_problem(const std::filesystem::path& path);

// One well-formed JSON document, or nothing when the file is missing,
// unreadable or malformed. A member name repeated in an object counts as
// malformed unless the policy allows it there.
std::optional<Json> read_json_file(const std::filesystem::path& path, const DuplicatePolicy& allow_duplicates = {});

// The files of <state>/prs whose extension is exactly "json", sorted by
// path; an unreadable directory gives an empty list.
std::vector<std::filesystem::path> list_pr_record_files();

} // namespace vantle
