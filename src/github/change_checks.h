// Change checks: conditional REST reads that ask GitHub whether an answer
// changed since the one whose ETag the caller kept. GitHub answers an
// unchanged one with 304 Not Modified, which does not count against the
// primary rate limit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "github/api_error.h"
#include "store/ref_types.h"
#include "util/json.h"

namespace vantle {

class Transport;

// One conditional answer: 304 (`not_modified`, no body), or a full answer
// with its body and the ETag it came with (none where the server sends none).
struct ConditionalAnswer {
  bool not_modified = false;
  std::optional<std::string> etag;
  Json body;
};

// GETs `url` with "If-None-Match: {etag}" when an ETag is given. A 304 is
// `not_modified`; any other status outside 200..299 fails as rest_get does
// (the message starts with `label`), and so does a body that does not parse.
ApiResult<ConditionalAnswer> conditional_get(Transport& transport, const std::string& url, const std::string& token,
                                             const std::optional<std::string>& etag, std::string_view label);

// The REST paths (under the host's REST base) whose answers change when
// what a wait depends on changes:
//   a PR: "/repos/{o}/{r}/pulls/{n}" (its state, draft, mergeability, head);
//   its head or a commit: "/repos/{o}/{r}/commits/{sha}/check-runs" (every
//   run, so a run that fails inside a running suite shows at once),
//   "/repos/{o}/{r}/commits/{sha}/status" (the combined commit statuses);
//   a commit also "/repos/{o}/{r}/deployments?sha={sha}".
std::string pr_check_path(const PrRef& pr);
std::vector<std::string> head_check_paths(const std::string& owner, const std::string& name, const std::string& sha);
std::vector<std::string> commit_check_paths(const CommitRef& commit);

// The head sha a PR answer names ("head" → "sha"); nothing when it has none.
std::optional<std::string> pr_answer_head(const Json& body);

} // namespace vantle
