// What reference parsing consults besides the text itself.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vantle {

struct RepoName {
  std::string owner;
  std::string name;

  bool operator==(const RepoName&) const = default;
};

struct RefResolver {
  // The directory a bare number refers to; absent means the working directory.
  std::optional<std::string> dir;
  // Finds the GitHub repository of a directory.
  std::function<std::optional<RepoName>(const std::string& dir)> detect;
  // Lower-case nickname -> target (owner/name, or a repository name).
  std::map<std::string, std::string> aliases;
  // Lower-case repository name -> owner/name. The commands' resolver fills
  // it through `load_repos` only when a nickname first needs it, so a
  // reference that names its repository never scans the clone roots.
  mutable std::map<std::string, std::string> repos;
  std::function<std::map<std::string, std::string>()> load_repos;
  mutable bool repos_loaded = false;
};

// The repository map, loaded on first use.
const std::map<std::string, std::string>& resolver_repos(const RefResolver& resolver);

// The daemon's resolver: no detection, no nicknames; only the URL form and
// the full owner/name forms parse with it.
RefResolver daemon_resolver();

} // namespace vantle
