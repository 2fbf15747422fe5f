// The failure of every GitHub operation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace vantle {

struct ApiError {
  std::string message;
  // Unix seconds, as decimal text, at which GitHub's rate limit resets.
  std::optional<std::string> reset = {};
  bool rate_limited = false;
  // Expected to clear by itself: retry later rather than report.
  bool transient = false;
  // GitHub answered the document as a whole with errors and no data (a
  // validation error, a time-out of the query), and not for a rate limit:
  // a smaller document may well be answered.
  bool document = false;
  // The fields GitHub's schema does not have, as its validation errors name
  // them (extensions: code "undefinedField", fieldName): a server older
  // than the document.
  std::vector<std::string> undefined_fields = {};
};

template <class T> using ApiResult = Result<T, ApiError>;

// GitHub's own words in a failure: the message without the "GraphQL: "
// that the client puts before the joined error messages.
inline std::string github_words(const ApiError& error) {
  constexpr std::string_view k_prefix = "GraphQL: ";
  if (error.message.starts_with(k_prefix)) {
    return error.message.substr(k_prefix.size());
  }
  return error.message;
}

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
