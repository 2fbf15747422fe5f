#include "store/ref_types.h"

#include <functional>

#include <fmt/format.h>

namespace vantle {

std::string PrRef::text() const { return fmt::format("{}/{}#{}", owner, name, number); }

std::string CommitRef::text() const { return fmt::format("{}/{}@{}", owner, name, sha); }

std::size_t PrRefHash::operator()(const PrRef& ref) const {
  const std::size_t h = std::hash<std::string>()(ref.owner);
  const std::size_t n = std::hash<std::string>()(ref.name);
  return h ^ (n * 0x9E3779B97F4A7C15ULL) ^ std::hash<std::uint64_t>()(ref.number);
}

} // namespace vantle
