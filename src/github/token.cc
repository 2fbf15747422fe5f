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

// The first line of the text that is not white space, cut to 300 scalar
// values; empty when there is none.
std::string first_line(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim_unicode(text.substr(0, end));
    if (!line.empty()) {
      return std::string(first_scalars(to_valid_utf8(line), 300));
    }
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  return {};
}

// Whether the line looks like one of GitHub's tokens ("gho_...",
// "github_pat_..."): a gh that prints its token and still fails must not
// have it quoted in a message that ends up in the log.
bool looks_like_token(std::string_view line) {
  return line.starts_with("github_pat_") ||
         (line.size() > 4 && line.starts_with("gh") && line[3] == '_' && line[2] >= 'a' && line[2] <= 'z');
}

// gh exited with a status other than 0: whatever it printed is no token.
ApiError gh_failed(const ProcessOutput& run, std::string_view host) {
  std::string said = first_line(run.stderr_bytes);
  if (said.empty()) {
    said = first_line(run.stdout_bytes);
  }
  if (said.empty() || looks_like_token(said)) {
    said = run.exit_code < 0 ? std::string("ended by a signal") : fmt::format("exit status {}", run.exit_code);
  }
  if (host == "github.com") {
    return plain_error(fmt::format("gh auth token failed: {} (run `gh auth login`)", said));
  }
  return plain_error(
      fmt::format("gh auth token --hostname {0} failed: {1} (run `gh auth login --hostname {0}`)", host, said));
}

} // namespace

ApiResult<std::string> gh_token(std::string_view host, std::uint64_t limit_seconds) {
  // Messages about github.com name no host: that is the one everybody has.
  const bool github = host == "github.com";
  Result<ProcessOutput, ProcessFailure> run =
      run_with_timeout("gh", {"auth", "token", "--hostname", std::string(host)}, limit_seconds, true);
  if (!run) {
    if (run.error().kind == ProcessFailure::Kind::timed_out) {
      return fail(
          plain_error(github ? fmt::format("`gh auth token` took longer than {}s", limit_seconds)
                             : fmt::format("`gh auth token --hostname {}` took longer than {}s", host, limit_seconds),
                      true));
    }
    return fail(plain_error(fmt::format(
        "cannot run gh: {}: install GitHub's command-line client and run `gh auth login`", run.error().message)));
  }
  if (run->exit_code != 0) {
    return fail(gh_failed(*run, host));
  }
  // An empty answer is also how gh says that nobody is logged in, with
  // status 0.
  const std::string_view token = trim_unicode(run->stdout_bytes);
  if (token.empty()) {
    return fail(plain_error(github ? std::string("no GitHub token: run `gh auth login`")
                                   : fmt::format("no GitHub token for {0}: run `gh auth login --hostname {0}`", host)));
  }
  return std::string(token);
}

} // namespace vantle
