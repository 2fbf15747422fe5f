#include "refs/resolver.h"

namespace vantle {

RefResolver daemon_resolver() {
  RefResolver resolver;
  resolver.detect = [](const std::string&) -> std::optional<RepoName> { return std::nullopt; };
  return resolver;
}

const std::map<std::string, std::string>& resolver_repos(const RefResolver& resolver) {
  if (resolver.load_repos && !resolver.repos_loaded) {
    resolver.repos_loaded = true;
    resolver.repos = resolver.load_repos();
  }
  return resolver.repos;
}

} // namespace vantle
