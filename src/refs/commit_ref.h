// Commit references.
#pragma once

#include <string_view>

#include "refs/resolver.h"
#include "store/ref_types.h"
#include "util/result.h"

namespace vantle {

// True when the trimmed text has one of the four commit forms (commit URL,
// owner/repo@sha, nick @ sha, @sha). Runs no git and consults no resolver.
bool is_commit_ref(std::string_view text);

// The commit the text names (sha lower-cased, abbreviation kept), or one of
// the three messages quoting the trimmed text.
Result<CommitRef> parse_commit_ref(const RefResolver& resolver, std::string_view text);

} // namespace vantle
