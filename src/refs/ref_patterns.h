// Pieces shared by the PR and commit reference parsers.
#pragma once

#include <string>
#include <string_view>

#include "refs/resolver.h"

namespace vantle {

// The body of a character class of Unicode word characters: letters, marks,
// decimal digits and connector punctuation. PCRE2 before 10.43 leaves marks
// and connector punctuation out of `\w` and lets in every numeric character,
// so the patterns spell the class out.
inline constexpr std::string_view k_word_chars = R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control})";

// Unicode white space (the White_Space property), which PCRE2's `\s` does
// not follow exactly.
inline constexpr std::string_view k_space = R"(\p{White_Space})";

// The GitHub web host with its dots escaped, for the URL and remote patterns.
std::string github_host_pattern();

// Builds a pattern from a template in which "\w" and "\s" stand for the
// Unicode classes above (inside or outside a character class).
std::string unicode_pattern(std::string_view pattern);

// Splits an owner/name target at its first "/"; a target without one is all
// owner and an empty name.
RepoName split_target(std::string_view target);

} // namespace vantle
