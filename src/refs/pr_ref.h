// Pull-request references and repository detection.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "refs/resolver.h"
#include "store/ref_types.h"
#include "util/result.h"

namespace vantle {

// A URL on a configured host, owner/repo#N (on the resolver's default host)
// or host/owner/repo#N, a bare number (#N or N) in a checkout, or
// "nickname #N"; otherwise one of the messages quoting the trimmed text (or
// naming a host that is not configured).
Result<PrRef> parse_pr_ref(const RefResolver& resolver, std::string_view text);

// Alias, alias to a repository name, or a repository name; owner/name (or
// host/owner/name) or nothing. Compared without regard to case.
std::optional<std::string> resolve_nickname(const RefResolver& resolver, std::string_view nickname);

// The repository of the resolver's directory, or of the working directory.
std::optional<RepoName> current_repo(const RefResolver& resolver);

// `git -C <dir> remote get-url origin` (5-second limit), read as a remote
// on one of the hosts (SSH, HTTPS or ssh:// with a port); nothing when git
// fails or the remote is elsewhere.
std::optional<RepoName> detect_repo(const std::string& dir, const std::vector<std::string>& hosts = {"github.com"});

} // namespace vantle
