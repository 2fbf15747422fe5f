#include "github/token.h"

#include <fmt/format.h>

#include "util/process.h"
#include "util/text.h"

namespace vantle {
namespace {

// An ApiError with no rate-limit facts.
ApiError plain_error(std::string message, bool transient = false) {
  ApiError error;
  error.message = std::move(message);
  error.transient = transient;
  return error;
}

} // namespace

ApiResult<std::string> gh_token(std::uint64_t limit_seconds) {
  Result<ProcessOutput, ProcessFailure> run = run_with_timeout("gh", {"auth", "token"}, limit_seconds);
  if (!run) {
    if (run.error().kind == ProcessFailure::Kind::timed_out) {
      return fail(plain_error(fmt::format("`gh auth token` took longer than {}s", limit_seconds), true));
    }
    return fail(plain_error(fmt::format(
        "cannot run gh: {}: install GitHub's command-line client and run `gh auth login`", run.error().message)));
  }
  // An empty answer is how gh says that nobody is logged in; it may still
  // exit with status 0.
  const std::string_view token = trim_unicode(run->stdout_bytes);
  if (token.empty()) {
    return fail(plain_error("no GitHub token: run `gh auth login`"));
  }
  return std::string(token);
}

} // namespace vantle
