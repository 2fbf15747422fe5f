// Atomic JSON files and reading them back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace vantle {

// Writes the pretty form to "<name>.<pid>.tmp" beside the target and renames
// it over the target, so a reader sees the old or the new file, never a part.
// A failed write removes its temporary file; the target keeps its content.
Status write_json_atomic(const std::filesystem::path& path, const Json& value);
Status write_json_atomic(const std::filesystem::path& path, const OrderedJson& value);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_file_text(const std::filesystem::path& path);

// One well-formed JSON document, or nothing when the file is missing,
// unreadable or malformed. A member name repeated in an object counts as
// malformed unless the policy allows it there.
std::optional<Json> read_json_file(const std::filesystem::path& path, const DuplicatePolicy& allow_duplicates = {});

// The files of <state>/prs whose extension is exactly "json", sorted by
// path; an unreadable directory gives an empty list.
std::vector<std::filesystem::path> list_pr_record_files();

} // namespace vantle
