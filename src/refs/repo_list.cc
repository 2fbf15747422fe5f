#include "refs/repo_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>

#include "refs/pr_ref.h"
#include "store/json_file.h"
#include "store/paths.h"
#include "util/files.h"
#include "util/text.h"

namespace vantle {
namespace fs = std::filesystem;
namespace {

using RepoMap = std::map<std::string, std::string>;

constexpr double k_cache_seconds = 21'600;
// Clones are looked for one, two and three levels below a clone root.
constexpr int k_scan_depth = 3;

bool cache_is_fresh(const fs::path& path, double now) {
  const std::optional<double> modified = file_mtime(path);
  return modified && *modified <= now && now - *modified <= k_cache_seconds;
}

// The cached map when the file is an object of strings only.
std::optional<RepoMap> read_cache(const fs::path& path) {
  const std::optional<Json> json = read_json_file(path, [](const std::vector<std::string>& at) { return at.empty(); });
  if (!json || !json->is_object()) {
    return std::nullopt;
  }
  RepoMap map;
  for (const auto& [key, value] : json->items()) {
    if (!value.is_string()) {
      return std::nullopt;
    }
    map.emplace(key, value.get<std::string>());
  }
  return map;
}

// The entries of a directory, sorted by the bytes of their paths; nothing
// when it cannot be read.
std::vector<fs::path> sorted_entries(const fs::path& dir) {
  std::vector<fs::path> paths;
  std::error_code error;
  fs::directory_iterator it(dir, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    paths.push_back(it->path());
  }
  if (error) {
    return {};
  }
  std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return paths;
}

bool is_scanned_directory(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name.front() == '.' || !is_valid_utf8(name)) {
    return false;
  }
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Walks one root three levels deep; the first clone found for a name wins.
// A clone on github.com is recorded as "owner/name", one on another
// configured host as "host/owner/name".
void scan_root(const fs::path& root, const std::vector<std::string>& hosts, RepoMap& repos) {
  std::vector<fs::path> level{root};
  for (int depth = 0; depth < k_scan_depth; ++depth) {
    std::vector<fs::path> next;
    for (const fs::path& dir : level) {
      for (fs::path& path : sorted_entries(dir)) {
        if (!is_scanned_directory(path)) {
          continue;
        }
        struct stat git {};
        if (::stat((path / ".git").c_str(), &git) == 0) {
          if (std::optional<RepoName> repo = detect_repo(path.string(), hosts)) {
            repos.emplace(to_lower_unicode(repo->name), repo_text(repo->host, repo->owner, repo->name));
          }
        }
        next.push_back(std::move(path));
      }
    }
    level = std::move(next);
  }
}

} // namespace

std::map<std::string, std::string> repository_list(const Config& config, double now) {
  const fs::path cache = repos_path();
  if (cache_is_fresh(cache, now)) {
    if (std::optional<RepoMap> cached = read_cache(cache); cached && !cached->empty()) {
      return *cached;
    }
  }
  RepoMap repos;
  for (const std::string& root : config.clone_roots) {
    scan_root(expand_tilde(root), config.hosts, repos);
  }
  Json json = Json::object();
  for (const auto& [key, value] : repos) {
    json[key] = value;
  }
  (void)write_json_atomic(cache, json); // a cache that cannot be written is rebuilt next time
  return repos;
}

namespace {

// A repository-list value as the resolver reads it: a value without a host
// is github.com's (as every list written before other hosts existed), which
// must be named when the default host is another; values of hosts that are
// no longer configured are dropped.
std::optional<std::string> resolver_value(const RefResolver& resolver, const std::string& value) {
  const std::size_t slash = value.find('/');
  if (slash != std::string::npos && value.find('/', slash + 1) != std::string::npos) {
    return knows_host(resolver, std::string_view(value).substr(0, slash)) ? std::optional(value) : std::nullopt;
  }
  if (!knows_host(resolver, k_github_host)) {
    return std::nullopt;
  }
  return resolver.default_host.empty() ? value : fmt::format("{}/{}", k_github_host, value);
}

} // namespace

RefResolver build_resolver(const Config& config, double now) {
  RefResolver resolver;
  if (!config.hosts.empty()) {
    resolver.hosts = config.hosts;
    resolver.default_host = ref_host(config.hosts.front());
  }
  resolver.detect = [hosts = config.hosts](const std::string& dir) { return detect_repo(dir, hosts); };
  // Both maps iterate in byte order of the keys as written, so when two keys
  // lower-case alike the later one wins.
  for (const auto& [key, target] : config.aliases) {
    resolver.aliases.insert_or_assign(to_lower_unicode(key), target);
  }
  resolver.load_repos = [config, now, known = resolver] {
    std::map<std::string, std::string> repos;
    for (const auto& [key, target] : repository_list(config, now)) {
      if (std::optional<std::string> value = resolver_value(known, target)) {
        repos.insert_or_assign(to_lower_unicode(key), std::move(*value));
      }
    }
    return repos;
  };
  return resolver;
}

} // namespace vantle
