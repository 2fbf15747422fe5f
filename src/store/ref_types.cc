#include "store/ref_types.h"

#include <functional>

#include <fmt/format.h>

#include "util/text.h"

namespace vantle {

std::string ref_host(std::string_view host_name) {
  std::string host = to_lower_ascii(host_name);
  return host == k_github_host ? std::string() : host;
}

std::string_view host_name(std::string_view ref_host) { return ref_host.empty() ? k_github_host : ref_host; }

std::string repo_text(std::string_view host, std::string_view owner, std::string_view name) {
  return host.empty() ? fmt::format("{}/{}", owner, name) : fmt::format("{}/{}/{}", host, owner, name);
}

std::string PrRef::text() const { return fmt::format("{}#{}", repo_text(host, owner, name), number); }

std::string CommitRef::text() const { return fmt::format("{}@{}", repo_text(host, owner, name), sha); }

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
  const std::size_t host = std::hash<std::string>()(ref.host);
  return h ^ (n * 0x9E3779B97F4A7C15ULL) ^ std::hash<std::uint64_t>()(ref.number) ^ (host * 0xC2B2AE3D27D4EB4FULL);
}

} // namespace vantle
