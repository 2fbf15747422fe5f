// The two references every unit speaks: one pull request and one commit.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantle {

// One pull request. Owner and name keep their case.
struct PrRef {
  std::string owner;
  std::string name;
  std::uint64_t number = 0;

  // "{owner}/{name}#{number}": the record's ref, the watch-list key, the
  // event's ref.
  std::string text() const;

  // Ordered by owner, then name (bytes), then number.
  auto operator<=>(const PrRef&) const = default;
  bool operator==(const PrRef&) const = default;
};

// One commit; the sha is lower-case hexadecimal, 7 to 40 digits, kept
// abbreviated when given so.
struct CommitRef {
  std::string owner;
  std::string name;
  std::string sha;

  // "{owner}/{name}@{sha}".
  std::string text() const;

  auto operator<=>(const CommitRef&) const = default;
  bool operator==(const CommitRef&) const = default;
};

struct PrRefHash {
  std::size_t operator()(const PrRef& ref) const;
};

// GitHub's rules for the two halves of "owner/name": an owner (a user or an
// organisation) is 1 to 39 ASCII letters, digits and hyphens; a repository
// name is 1 to 100 ASCII letters, digits, hyphens, underscores and dots, and
// neither "." nor "..". A name from GitHub that breaks them is no reference.
bool is_github_owner(std::string_view owner);
bool is_github_repo_name(std::string_view name);

} // namespace vantle
