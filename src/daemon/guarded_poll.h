// A poll of GitHub (the daemon's or the fast lane's) whose exceptions end
// as a failed poll, never as the daemon's end.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "github/api_error.h"
#include "util/result.h"

namespace vantle {

// Runs `body`. Nothing when it returns; "panic: {what}" when it throws an
// exception ("panic: unknown panic" for anything else thrown).
std::optional<std::string> run_guarded(const std::function<void()>& body);

// The result of `poll()`, or an internal failure with the panic message of
// what it threw.
template <class T, class Poll> Result<T, PollError> guarded_poll(Poll&& poll) {
  std::optional<Result<T, PollError>> result;
  if (std::optional<std::string> panic = run_guarded([&] { result.emplace(poll()); })) {
    return fail(PollError{std::nullopt, std::move(*panic)});
  }
  return std::move(*result);
}

} // namespace vantle
