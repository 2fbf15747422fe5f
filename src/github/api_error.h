// The failure of every GitHub operation.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "util/result.h"

namespace vantle {

struct ApiError {
  std::string message;
  // Unix seconds, as decimal text, at which GitHub's rate limit resets.
  std::optional<std::string> reset = {};
  bool rate_limited = false;
  // Expected to clear by itself: retry later rather than report.
  bool transient = false;
};

template <class T> using ApiResult = Result<T, ApiError>;

// What a failed poll hands back: a GitHub failure, or an internal one (a file
// of the state directory that cannot be written or locked).
struct PollError {
  std::optional<ApiError> api; // the GitHub failure; absent for an internal one
  std::string internal;        // "OSError: {}" when api is absent

  static PollError github(ApiError error) { return PollError{std::move(error), {}}; }
  static PollError os(const OsError& error) { return PollError{std::nullopt, "OSError: " + error.message}; }
};

} // namespace vantle
