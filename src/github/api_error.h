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

// One entry of a GraphQL answer's "errors", kept for the alias its "path"
// begins with: what GitHub said about that one item of a batch.
struct GraphqlError {
  std::string type;    // GitHub's error type ("NOT_FOUND", "FORBIDDEN"); empty when it gave none
  std::string message; // GitHub's words; empty when it gave none

  // GitHub's words, else its error type, else "no reason given".
  std::string reason() const {
    if (!message.empty()) {
      return message;
    }
    return type.empty() ? std::string("no reason given") : type;
  }

  bool operator==(const GraphqlError&) const = default;
};

// What a failed poll hands back: a GitHub failure, or an internal one (a file
// of the state directory that cannot be written or locked).
struct PollError {
  std::optional<ApiError> api; // the GitHub failure; absent for an internal one
  std::string internal;        // "OSError: {}" when api is absent

  static PollError github(ApiError error) { return PollError{std::move(error), {}}; }
  static PollError os(const OsError& error) { return PollError{std::nullopt, "OSError: " + error.message}; }
};

} // namespace vantle
