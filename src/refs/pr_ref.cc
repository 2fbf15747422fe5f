#include "refs/pr_ref.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "refs/ref_patterns.h"
#include "util/process.h"
#include "util/regex.h"
#include "util/text.h"

namespace vantle {
namespace {

// A checkout whose git hangs (a network file system, a credential prompt)
// must not hold a command for long.
constexpr std::uint64_t k_git_limit_seconds = 5;

const Regex& url_pattern(const RefResolver& resolver) {
  return shared_regex(hosts_pattern(resolver.hosts) + unicode_pattern(R"(/([\w.-]+)/([\w.-]+)/pull/(\d+))"));
}

const Regex& full_pattern() {
  static const Regex re(unicode_pattern("^" + std::string(k_host_prefix) + R"(([\w.-]+)/([\w.-]+)#(\d+)$)"));
  return re;
}

const Regex& bare_pattern() {
  static const Regex re(unicode_pattern(R"(^#?(\d+)$)"));
  return re;
}

const Regex& nickname_pattern() {
  static const Regex re(unicode_pattern(R"(^([\w .-]+?)\s*#\s*(\d+)$)"));
  return re;
}

// SSH (git@host:o/n.git), HTTPS (https://host/o/n) and ssh://[user@]host[:port]/o/n.
const Regex& remote_pattern(const std::vector<std::string>& hosts) {
  return shared_regex(hosts_pattern(hosts, true) +
                      unicode_pattern(R"((?::\d+)?[:/]([\w.-]+)/([\w.-]+?)(?:\.git)?/?$)"));
}

std::string cannot_read(std::string_view t) {
  return fmt::format("cannot read '{}' as a pull request (try a URL or owner/repo#N)", terminal_safe(t));
}

// ASCII decimal digits that fit in 64 bits, leading zeros allowed. Other
// Unicode digits, which the patterns' \d also matches, are refused.
std::optional<std::uint64_t> parse_number(std::string_view digits) {
  std::uint64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return value;
}

Result<PrRef> with_number(RepoName repo, std::string_view digits, std::string_view t) {
  const std::optional<std::uint64_t> number = parse_number(digits);
  if (!number) {
    return fail(cannot_read(t));
  }
  return PrRef{std::move(repo.owner), std::move(repo.name), *number, std::move(repo.host)};
}

// Owner and name from groups 2 and 3, after the host in group 1.
RepoName repo_of(const Regex::Match& match, std::string host) {
  return {std::string(match.group(2)), std::string(match.group(3)), std::move(host)};
}

// A full form: its prefix must name a configured host.
Result<PrRef> full_ref(const RefResolver& resolver, std::string_view prefix, std::string_view owner,
                       std::string_view name, std::string_view digits, std::string_view t) {
  Result<std::string> host = prefix_host(resolver, prefix);
  if (!host) {
    return fail(host.error().empty() ? cannot_read(t) : host.error());
  }
  return with_number(RepoName{std::string(owner), std::string(name), std::move(*host)}, digits, t);
}

bool plain_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}

// "owner/name#N" in ASCII, the form agents write most: read without the
// patterns, whose compilation would be most of a short command's work.
// Any other text (a host prefix, a URL, Unicode) goes to the patterns,
// which read this form the same way.
struct PlainRef {
  std::string_view owner, name, digits;
};
std::optional<PlainRef> plain_ref(std::string_view t) {
  const std::size_t slash = t.find('/');
  const std::size_t hash = t.find('#');
  if (slash == std::string_view::npos || hash == std::string_view::npos || slash == 0 || hash < slash + 2 ||
      hash + 1 == t.size()) {
    return std::nullopt;
  }
  const PlainRef ref{t.substr(0, slash), t.substr(slash + 1, hash - slash - 1), t.substr(hash + 1)};
  const auto all = [](std::string_view part, bool (*ok)(char)) { return std::all_of(part.begin(), part.end(), ok); };
  if (!all(ref.owner, plain_name_char) || !all(ref.name, plain_name_char) ||
      !all(ref.digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return ref;
}

} // namespace

Result<PrRef> parse_pr_ref(const RefResolver& resolver, std::string_view text) {
  const std::string_view t = trim_unicode(text);
  if (const std::optional<PlainRef> plain = plain_ref(t)) {
    return full_ref(resolver, {}, plain->owner, plain->name, plain->digits, t);
  }
  if (auto m = url_pattern(resolver).search(t)) {
    return with_number(repo_of(*m, ref_host(m->group(1))), m->group(4), t);
  }
  if (auto m = full_pattern().search(t)) {
    return full_ref(resolver, m->group(1), m->group(2), m->group(3), m->group(4), t);
  }
  if (auto m = bare_pattern().search(t)) {
    const std::optional<std::uint64_t> number = parse_number(m->group(1));
    if (!number) {
      return fail(cannot_read(t));
    }
    std::optional<RepoName> repo = current_repo(resolver);
    if (!repo) {
      return fail(
          fmt::format("'{}' is a bare number but the current directory is not a GitHub checkout", terminal_safe(t)));
    }
    return PrRef{std::move(repo->owner), std::move(repo->name), *number, std::move(repo->host)};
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
    return with_number(std::move(*repo), m->group(2), t);
  }
  return fail(cannot_read(t));
}

std::optional<std::string> resolve_nickname(const RefResolver& resolver, std::string_view nickname) {
  const std::string key = to_lower_unicode(trim_unicode(nickname));
  const auto alias = resolver.aliases.find(key);
  const std::string& target = alias != resolver.aliases.end() ? alias->second : key;
  if (target.find('/') != std::string::npos) {
    return target;
  }
  const std::map<std::string, std::string>& repos = resolver_repos(resolver);
  const auto repo = repos.find(to_lower_unicode(target));
  if (repo == repos.end()) {
    return std::nullopt;
  }
  return repo->second;
}

std::optional<RepoName> current_repo(const RefResolver& resolver) {
  if (!resolver.detect) {
    return std::nullopt;
  }
  if (resolver.dir) {
    return resolver.detect(*resolver.dir);
  }
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  if (error) {
    return std::nullopt;
  }
  return resolver.detect(to_valid_utf8(cwd.native()));
}

std::optional<RepoName> detect_repo(const std::string& dir, const std::vector<std::string>& hosts) {
  auto output = run_with_timeout("git", {"-C", dir, "remote", "get-url", "origin"}, k_git_limit_seconds);
  if (!output) {
    return std::nullopt;
  }
  // The exit status does not matter: a directory without a GitHub origin
  // prints nothing that the pattern accepts.
  const std::optional<Regex::Match> m = remote_pattern(hosts).search(trim_unicode(output->stdout_bytes));
  if (!m) {
    return std::nullopt;
  }
  return repo_of(*m, remote_host(hosts, m->group(1)));
}

} // namespace vantle
