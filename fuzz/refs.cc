// PR and commit references as typed on a command line, parsed with a
// resolver that knows a checkout and a few nicknames but never runs git. A
// reference that parses prints as a text that the daemon's resolver parses
// back to the same reference (the daemon reads the watch lists' keys so).
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "fuzz/support.h"
#include "refs/commit_ref.h"
#include "refs/pr_ref.h"
#include "refs/resolver.h"

namespace {

vantle::RefResolver& command_resolver() {
  static vantle::RefResolver resolver = [] {
    vantle::RefResolver r;
    r.dir = "/nonexistent/checkout";
    r.detect = [](const std::string&) -> std::optional<vantle::RepoName> { return vantle::RepoName{"acme", "web"}; };
    r.aliases = {{"web", "acme/web"}, {"api", "acme/api-server"}, {"docs", "site"}};
    r.load_repos = [] {
      return std::map<std::string, std::string>{{"site", "acme/site"}, {"web", "acme/web"}, {"cli", "tools/cli"}};
    };
    return r;
  }();
  return resolver;
}

bool is_sha(const std::string& sha) {
  return sha.size() >= 7 && sha.size() <= 40 && sha.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantle::fuzz::isolate_environment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantle;
  const std::string_view text = fuzz::as_text(data, size);
  static const RefResolver daemon = daemon_resolver();

  if (const Result<PrRef> pr = parse_pr_ref(command_resolver(), text); pr.ok()) {
    const Result<PrRef> again = parse_pr_ref(daemon, pr->text());
    fuzz::require(again.ok() && *again == *pr, "a PR reference's text parses back to the same reference");
  }

  const bool looks_like_commit = is_commit_ref(text);
  if (const Result<CommitRef> commit = parse_commit_ref(command_resolver(), text); commit.ok()) {
    fuzz::require(looks_like_commit, "a text that parses as a commit is recognised as one");
    fuzz::require(is_sha(commit->sha), "a commit's sha is 7 to 40 lower-case hex digits");
    const Result<CommitRef> again = parse_commit_ref(daemon, commit->text());
    fuzz::require(again.ok() && *again == *commit, "a commit reference's text parses back to the same reference");
  }
  return 0;
}
