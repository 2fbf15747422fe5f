// The API token, from the locally installed GitHub command-line client.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "github/api_error.h"

namespace vantle {

// Runs `gh auth token --hostname <host>` (found through PATH) and returns its
// output trimmed of Unicode white space. The host is always named: without
// it gh answers for its own default host, which may be another. Fails
// transiently when gh takes `limit_seconds` or longer, and for good when gh
// cannot be started, exits with a status other than 0 ("gh auth token
// failed: {first line of its standard error, else of its output} (run `gh
// auth login`)"; a line that looks like a token is never quoted) or prints
// nothing. The token is never stored or logged here.
ApiResult<std::string> gh_token(std::string_view host = "github.com", std::uint64_t limit_seconds = 30);

} // namespace vantle
