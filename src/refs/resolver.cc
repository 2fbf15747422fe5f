#include "refs/resolver.h"

namespace vantle {

RefResolver daemon_resolver() {
  RefResolver resolver;
  resolver.detect = [](const std::string&) -> std::optional<RepoName> { return std::nullopt; };
  return resolver;
}

} // namespace vantle
