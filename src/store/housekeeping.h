// The daemon's hourly clean-up of the state directory.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "store/ref_types.h"

namespace vantle {

// Names the PR of a record's ref, or nothing for a ref to leave alone.
using PrOfRef = std::function<std::optional<PrRef>(std::string_view ref)>;

// Deletes commit records not rewritten for two days, PR records closed for
// more than a day (or holding only a refusal of more than a day ago) and
// the temporary files of atomic writes older than an hour, in the state
// directory, prs/, commits/ and waiters/. `cycle` is the Unix time. Failures
// are ignored.
void housekeeping(double cycle, const PrOfRef& pr_of);

// Removes the temporary files of atomic writes that a killed process left
// in `dir`, once they are an hour old (a write in progress is younger). A
// symbolic link is judged by its own time and removed itself; directories
// stay. Failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& dir, double cycle);

} // namespace vantle
