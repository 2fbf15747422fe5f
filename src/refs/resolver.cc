#include "refs/resolver.h"

#include <algorithm>

#include "util/text.h"

namespace vantle {

RefResolver daemon_resolver(const std::vector<std::string>& hosts) {
  RefResolver resolver;
  resolver.detect = [](const std::string&) -> std::optional<RepoName> { return std::nullopt; };
  resolver.hosts = hosts;
  return resolver;
}

const std::map<std::string, std::string>& resolver_repos(const RefResolver& resolver) {
  if (resolver.load_repos && !resolver.repos_loaded) {
    resolver.repos_loaded = true;
    resolver.repos = resolver.load_repos();
  }
  return resolver.repos;
}

bool knows_host(const RefResolver& resolver, std::string_view host_name) {
  const std::string lower = to_lower_ascii(host_name);
  return std::find(resolver.hosts.begin(), resolver.hosts.end(), lower) != resolver.hosts.end();
}

} // namespace vantle
