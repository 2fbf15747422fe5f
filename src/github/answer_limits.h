// How much of GitHub's answers the daemon keeps: every text it stores is cut
// to a fixed number of Unicode scalar values, and of the rateLimit object only
// the three members it reads survive. A hostile or broken answer can then
// make no state file grow without bound.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace vantle {

// Titles, branch names, check and status names, environment names, reviewer
// logins: 300 scalar values.
inline constexpr std::size_t k_name_cap = 300;
// Web addresses: 2048.
inline constexpr std::size_t k_url_cap = 2048;
// GitHub's own words (states, conclusions, events), dates and commit ids: 64.
inline constexpr std::size_t k_word_cap = 64;
// The rateLimit members kept: numbers, and texts of at most this many bytes.
inline constexpr std::size_t k_rate_text_bytes = 64;

// The first `cap` scalar values of the text.
std::string capped(std::string_view text, std::size_t cap);

// The string cut to `cap` scalar values, or nothing when the value is not a
// string.
std::optional<std::string> capped_text(const Json& value, std::size_t cap);

// The rateLimit object as kept: `cost`, `remaining` and `resetAt`, each only
// when it is a number or a text of at most 64 bytes; null when the value is
// not an object.
Json kept_rate_limit(const Json& rate);

} // namespace vantle
