// Commit references.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "refs/resolver.h"
#include "store/ref_types.h"
#include "util/result.h"

namespace vantle {

// True when the trimmed text has one of the four commit forms (a commit URL
// on one of the hosts, [host/]owner/repo@sha, nick @ sha, @sha). Runs no
// git and consults no resolver.
bool is_commit_ref(std::string_view text, const std::vector<std::string>& hosts = {"github.com"});

// The commit the text names (sha lower-cased, abbreviation kept), or one of
// the messages quoting the trimmed text (or naming a host that is not
// configured).
Result<CommitRef> parse_commit_ref(const RefResolver& resolver, std::string_view text);

} // namespace vantle
