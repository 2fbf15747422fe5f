#include "refs/commit_ref.h"

#include <fmt/format.h>

#include "refs/pr_ref.h"
#include "refs/ref_patterns.h"
#include "util/regex.h"
#include "util/text.h"

namespace vantle {
namespace {

const Regex& url_pattern(const std::vector<std::string>& hosts) {
  return shared_regex(hosts_pattern(hosts) + unicode_pattern(R"(/([\w.-]+)/([\w.-]+)/commit/([0-9a-fA-F]{7,40}))"));
}

const Regex& full_pattern() {
  static const Regex re(
      unicode_pattern("^" + std::string(k_host_prefix) + R"(([\w.-]+)/([\w.-]+)@([0-9a-fA-F]{7,40})$)"));
  return re;
}

const Regex& checkout_pattern() {
  static const Regex re(R"(^@([0-9a-fA-F]{7,40})$)");
  return re;
}

const Regex& nickname_pattern() {
  static const Regex re(unicode_pattern(R"(^([\w .-]+?)\s*@\s*([0-9a-fA-F]{7,40})$)"));
  return re;
}

CommitRef commit(RepoName repo, std::string_view sha) {
  return {std::move(repo.owner), std::move(repo.name), to_lower_ascii(sha), std::move(repo.host)};
}

std::string cannot_read(std::string_view t) {
  return fmt::format("cannot read '{}' as a commit (try owner/repo@sha or a commit URL)", terminal_safe(t));
}

} // namespace

bool is_commit_ref(std::string_view text, const std::vector<std::string>& hosts) {
  const std::string_view t = trim_unicode(text);
  // Every form holds an '@' but the URL, which holds "/commit/": without
  // either, no pattern needs compiling.
  if (t.find('@') == std::string_view::npos && t.find("/commit/") == std::string_view::npos) {
    return false;
  }
  return url_pattern(hosts).search(t) || full_pattern().search(t) || nickname_pattern().search(t) ||
         checkout_pattern().search(t);
}

Result<CommitRef> parse_commit_ref(const RefResolver& resolver, std::string_view text) {
  const std::string_view t = trim_unicode(text);
  if (auto m = url_pattern(resolver.hosts).search(t)) {
    return commit({std::string(m->group(2)), std::string(m->group(3)), ref_host(m->group(1))}, m->group(4));
  }
  if (auto m = full_pattern().search(t)) {
    Result<std::string> host = prefix_host(resolver, m->group(1));
    if (!host) {
      return fail(host.error().empty() ? cannot_read(t) : host.error());
    }
    return commit({std::string(m->group(2)), std::string(m->group(3)), std::move(*host)}, m->group(4));
  }
  if (auto m = checkout_pattern().search(t)) {
    std::optional<RepoName> repo = current_repo(resolver);
    if (!repo) {
      return fail(fmt::format("'{}' names a commit in this checkout, but the current directory is not a GitHub clone",
                              terminal_safe(t)));
    }
    return commit(std::move(*repo), m->group(1));
  }
  if (auto m = nickname_pattern().search(t)) {
    const std::optional<std::string> target = resolve_nickname(resolver, m->group(1));
    if (!target) {
      return fail(fmt::format("unknown repo nickname '{}': add it to [aliases] in the vantle config",
                              terminal_safe(m->group(1))));
    }
    Result<RepoName> repo = split_target(resolver, *target);
    if (!repo) {
      return fail(repo.error());
    }
    return commit(std::move(*repo), m->group(2));
  }
  return fail(cannot_read(t));
}

} // namespace vantle
