// One line of text about a commit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/commit_record.h"

namespace vantle {

// Label and sha, checks (with a note when more check suites exist than were
// read), runs, failing, never-ran and deploys parts joined by two spaces.
std::string commit_summary_line(std::string_view label, const CommitSummary& facts,
                                std::optional<std::string_view> filter);

// The distinct names of selected runs that never started and have no started
// run of the same name, ascending.
std::vector<std::string> never_ran(const CommitSummary& facts, std::optional<std::string_view> filter);

} // namespace vantle
