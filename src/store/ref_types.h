// The two references every unit speaks: one pull request and one commit.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vantle {

// The GitHub host whose references, file names and watch keys carry no host.
inline constexpr std::string_view k_github_host = "github.com";

// The host part of a reference for a host name as configured: "" for
// github.com, otherwise the name lower-cased.
std::string ref_host(std::string_view host_name);

// The host name of a reference's host part: "github.com" for "".
std::string_view host_name(std::string_view ref_host);

// "{owner}/{name}" on github.com, "{host}/{owner}/{name}" on any other host.
std::string repo_text(std::string_view host, std::string_view owner, std::string_view name);

// One pull request. Owner and name keep their case; `host` is empty for
// github.com and the lower-case host name otherwise.
struct PrRef {
  PrRef() = default;
  PrRef(std::string owner_, std::string name_, std::uint64_t number_, std::string host_ = {})
      : owner(std::move(owner_)), name(std::move(name_)), number(number_), host(std::move(host_)) {}

  std::string owner;
  std::string name;
  std::uint64_t number = 0;
  std::string host;

  // "{owner}/{name}#{number}", with "{host}/" in front off github.com: the
  // record's ref, the watch-list key, the event's ref.
  std::string text() const;

  // Ordered by owner, then name (bytes), then number, then host.
  auto operator<=>(const PrRef&) const = default;
  bool operator==(const PrRef&) const = default;
};

// One commit; the sha is lower-case hexadecimal, 7 to 40 digits, kept
// abbreviated when given so. `host` as in PrRef.
struct CommitRef {
  CommitRef() = default;
  CommitRef(std::string owner_, std::string name_, std::string sha_, std::string host_ = {})
      : owner(std::move(owner_)), name(std::move(name_)), sha(std::move(sha_)), host(std::move(host_)) {}

  std::string owner;
  std::string name;
  std::string sha;
  std::string host;

  // "{owner}/{name}@{sha}", with "{host}/" in front off github.com.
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
