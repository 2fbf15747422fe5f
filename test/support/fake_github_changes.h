// How the fake GitHub answers the REST reads that the daemon's change checks
// send conditionally: a PR, its head's check runs and combined status, a
// commit's deployments. Pure functions, kept apart from the HTTP server.
#pragma once

#include <optional>
#include <string>

#include "support/fake_github_answers.h"
#include "util/json.h"

namespace vantle::test {

// The answer to GET `path` (without its query; `sha` is the query's "sha"
// parameter) when it is one of these endpoints, from the scenario:
//   /repos/o/n/pulls/N             prs["o/n#N"] in REST's form: number,
//                                  state ("open"/"closed"), merged, draft,
//                                  title, head {sha}, mergeable_state, and
//                                  the node without its commits (404 when
//                                  absent)
//   /repos/o/n/commits/S/check-runs  of the PR whose head is S: its rollup
//                                  and contexts; of a commit of
//                                  commits["o/n"] that S begins: its suites
//   /repos/o/n/commits/S/status    the rollup state or the commit's status
//   /repos/o/n/deployments         deployments["o/n"] whose commitOid
//                                  begins with `sha`
// Nothing for any other path.
std::optional<FakeAnswer> answer_change_check(const Json& scenario, const std::string& path, const std::string& sha);

// The ETag the fake sends with a body: a quoted hash of its bytes, so that
// an unchanged answer keeps its ETag.
std::string fake_etag(const std::string& body);

} // namespace vantle::test
