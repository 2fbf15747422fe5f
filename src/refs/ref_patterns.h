// Pieces shared by the PR and commit reference parsers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "refs/resolver.h"
#include "util/regex.h"
#include "util/result.h"

namespace vantle {

// The body of a character class of Unicode word characters: letters, marks,
// decimal digits and connector punctuation. PCRE2 before 10.43 leaves marks
// and connector punctuation out of `\w` and lets in every numeric character,
// so the patterns spell the class out.
inline constexpr std::string_view k_word_chars = R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control})";

// Unicode white space (the White_Space property), which PCRE2's `\s` does
// not follow exactly.
inline constexpr std::string_view k_space = R"(\p{White_Space})";

// The optional "HOST/" in front of owner/name#N and owner/name@sha: the
// characters of a host name and port, captured.
inline constexpr std::string_view k_host_prefix = R"((?:([A-Za-z0-9.:-]+)/)?)";

// A capturing group that matches any of the host names, in any case, and
// only where no word character or '-' stands before it (so "ghe.example.com"
// is never found inside "myghe.example.com"). `strip_ports` leaves the
// ":port" of each name out, for remotes, whose port is not the web one.
std::string hosts_pattern(const std::vector<std::string>& hosts, bool strip_ports = false);

// One compiled pattern per distinct text for the whole process: the
// patterns that name hosts depend on the configuration.
const Regex& shared_regex(const std::string& pattern);

// Builds a pattern from a template in which "\w" and "\s" stand for the
// Unicode classes above (inside or outside a character class).
std::string unicode_pattern(std::string_view pattern);

// The host (as in PrRef: "" for github.com) that a full form's "HOST/"
// prefix names, or the resolver's default host without one. Fails with the
// unknown-host message when the prefix is a host the resolver does not know
// (or there is none and the default is unknown), and with an empty text when
// the prefix is no host name at all.
Result<std::string> prefix_host(const RefResolver& resolver, std::string_view prefix);

// The configured host whose name (port left out) matched a remote.
std::string remote_host(const std::vector<std::string>& hosts, std::string_view matched);

// The repository an alias target or repository-list value names:
// "host/owner/name" on that host (which must be configured), "owner/name"
// on the default host, and a target without "/" all owner with an empty
// name.
Result<RepoName> split_target(const RefResolver& resolver, std::string_view target);

} // namespace vantle
