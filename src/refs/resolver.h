// What reference parsing consults besides the text itself.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantle {

struct RepoName {
  RepoName() = default;
  RepoName(std::string owner_, std::string name_, std::string host_ = {})
      : owner(std::move(owner_)), name(std::move(name_)), host(std::move(host_)) {}

  std::string owner;
  std::string name;
  std::string host; // "" for github.com, as in PrRef

  bool operator==(const RepoName&) const = default;
};

struct RefResolver {
  // The directory a bare number refers to; absent means the working directory.
  std::optional<std::string> dir;
  // Finds the GitHub repository of a directory.
  std::function<std::optional<RepoName>(const std::string& dir)> detect;
  // Lower-case nickname -> target (owner/name, host/owner/name, or a
  // repository name).
  std::map<std::string, std::string> aliases;
  // Lower-case repository name -> owner/name (github.com) or
  // host/owner/name. The commands' resolver fills it through `load_repos`
  // only when a nickname first needs it, so a reference that names its
  // repository never scans the clone roots.
  mutable std::map<std::string, std::string> repos;
  std::function<std::map<std::string, std::string>()> load_repos;
  mutable bool repos_loaded = false;
  // The configured host names, lower-case; references may name only these.
  std::vector<std::string> hosts = {"github.com"};
  // The host (as in PrRef: "" for github.com) of owner/repo#N and of alias
  // targets that name none: the first configured host in the commands, and
  // github.com in the daemon, whose keys and records name every other host.
  std::string default_host;
};

// The repository map, loaded on first use.
const std::map<std::string, std::string>& resolver_repos(const RefResolver& resolver);

// Whether the host name (any case) is one the resolver knows.
bool knows_host(const RefResolver& resolver, std::string_view host_name);

// The daemon's resolver for the configured hosts: no detection, no
// nicknames; only the URL form and the full forms parse with it, and a
// full form without a host means github.com (when it is configured).
RefResolver daemon_resolver(const std::vector<std::string>& hosts = {"github.com"});

} // namespace vantle
