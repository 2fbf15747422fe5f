// The one rule by which a check's conclusion passes or fails, shared by the
// PR failing list and the commit verdict.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantle {

// The most check suites read for one commit; past it the checks stay
// "PENDING", as not every suite was seen.
inline constexpr std::size_t k_max_check_suites = 500;

// "SUCCESS", "SKIPPED" and "NEUTRAL" pass.
bool conclusion_passed(std::string_view conclusion);

// A check that has concluded fails unless its conclusion passes: "FAILURE",
// "TIMED_OUT", "CANCELLED", "ACTION_REQUIRED", "STARTUP_FAILURE", "STALE"
// (left incomplete for 14 days) and any conclusion GitHub adds later. The
// empty text is no conclusion yet, and fails nothing.
bool conclusion_failed(std::string_view conclusion);

} // namespace vantle
