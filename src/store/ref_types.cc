#include "store/ref_types.h"

#include <functional>

#include <fmt/format.h>

namespace vantle {

std::string PrRef::text() const { return fmt::format("{}/{}#{}", owner, name, number); }

std::string CommitRef::text() const { return fmt::format("{}/{}@{}", owner, name, sha); }

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

} // namespace

bool is_github_owner(std::string_view owner) {
  if (owner.empty() || owner.size() > 39) {
    return false;
  }
  for (const char c : owner) {
    if (!is_ascii_alnum(c) && c != '-') {
      return false;
    }
  }
  return true;
}

bool is_github_repo_name(std::string_view name) {
  if (name.empty() || name.size() > 100 || name == "." || name == "..") {
    return false;
  }
  for (const char c : name) {
    if (!is_ascii_alnum(c) && c != '-' && c != '_' && c != '.') {
      return false;
    }
  }
  return true;
}

std::size_t PrRefHash::operator()(const PrRef& ref) const {
  const std::size_t h = std::hash<std::string>()(ref.owner);
  const std::size_t n = std::hash<std::string>()(ref.name);
  return h ^ (n * 0x9E3779B97F4A7C15ULL) ^ std::hash<std::uint64_t>()(ref.number);
}

} // namespace vantle
