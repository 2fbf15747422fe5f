// A fake GitHub API for tests: a real HTTP server on 127.0.0.1 (a random free
// port unless one is given) that answers the daemon's GraphQL and REST calls
// from a scenario, records every request, and fails on request.
//
// Scenario (one JSON object; every member optional; repository names are
// matched without regard to case, as GitHub does):
//   {
//     "rate": {"cost": 1, "remaining": 4999, "resetAt": "2030-01-01T00:00:00Z"},
//                        // data.rateLimit of every query that asks for it
//                        // (this value when the member is absent)
//     "repos": ["acme/web"],          // repositories that exist even without
//                                     // any PR, commit or run below
//     "search": ["acme/web#12", ...], // what any search finds, 100 a page;
//                                     // a non-string element is sent as the
//                                     // node itself
//     "prs": {"acme/web#12": {<pullRequest node>}},          // missing: null
//     "contexts": {"acme/web#12": [{"__typename": "CheckRun", "name": ...,
//                  "conclusion": ..., "detailsUrl": ...}, ...]},
//     "commits": {"acme/web": [{<Commit object node with "oid">}, ...]},
//     "deployments": {"acme/web": [{"commitOid": ..., "environment": ...,
//                     "createdAt": ..., "latestStatus": {...}}, ...]},
//     "runs": {"acme/web#123": {"status": "completed", "conclusion": "success"}},
//     "compare": {"acme/web:<base>...<head>": "ahead"},
//     "refuse": {"acme/web": {"type": "FORBIDDEN", "message": "Resource
//                protected by organization SAML enforcement. ..."}},
//     "lacks": ["isInMergeQueue", "isRequired"]  // fields this server's
//                schema lacks: a document naming one fails as a whole with
//                GitHub's validation error ("Field 'isInMergeQueue' doesn't
//                exist on type 'PullRequest'", extensions code
//                "undefinedField" and fieldName)
//   }
//
// "refuse" answers every alias naming a chosen item as GitHub answers one it
// will not give: null, and an "errors" entry {"type", "path": [alias],
// "message"} (plus "extensions" when the entry has one). A key names a
// repository ("acme/web": all its PRs and commits, as SAML enforcement
// does), one PR ("acme/web#14") or one commit ("acme/web@3f2a9c1": every
// expression that begins with that sha or that it begins with). An entry with
// "path": ["pullRequest", "commits"] instead answers the alias in full but
// with that one field null, and the error's path names it (a field that
// timed out). The batch reads, the failing checks and the suite pages are
// refused alike.
//
// GraphQL (POST /graphql, body {"query", "variables"}):
//   - "p{i}: repository(owner: "o", name: "n") { pullRequest(number: N) {...} }"
//     answers p{i}: {"pullRequest": prs["o/n#N"] or null}; when the query
//     selects "statusCheckRollup { contexts(first: 60)" the node is instead
//     {"commits": {"nodes": [{"commit": {"statusCheckRollup":
//     {"contexts": {"nodes": contexts["o/n#N"]}}}}]}} (a rollup of null when
//     the PR has no contexts entry but exists in "prs").
//   - "c{i}: repository(owner: "o", name: "n") { object(expression: "sha") ..."
//     answers c{i}: {"object": the commit of commits["o/n"] whose "oid" starts
//     with the expression (case-insensitive) or null, "deployments":
//     {"nodes": the last 30 of deployments["o/n"]}}.
//   - the search (variables "q" and "after") answers search: {pageInfo:
//     {hasNextPage, endCursor}, nodes: [{"number": N, "repository":
//     {"nameWithOwner": "o/n"}}]}; endCursor is "cursor:<offset>".
//   - check suites are paged as GitHub pages them: a commit's (or a PR head
//     commit's) "checkSuites" → "nodes" in the scenario is the full list; a
//     batch query's "checkSuites(first: N)" answers the first N with pageInfo
//     {hasNextPage}, and endCursor "suite:N" when the query asks for
//     "pageInfo { hasNextPage endCursor }", whatever pageInfo the scenario
//     gives.
//   - "s{i}: repository(owner: "o", name: "n") { object(expression: "sha")
//     { ... on Commit { checkSuites(first: N, after: $var) ..." answers
//     s{i}: {"object": {"checkSuites": {pageInfo: {hasNextPage, endCursor},
//     nodes}}} with the N suites after the cursor in variables[var] (null:
//     from the start), of commits["o/n"] or else of the head commit of a PR
//     of o/n whose "oid" starts with the sha ({"object": null} when none
//     does); endCursor is "suite:<offset>", null on an empty page.
//   - a "pullRequest(number: N)" whose N does not fit GraphQL's 32-bit Int
//     fails the whole document as GitHub does: HTTP 200, one error with
//     "extensions" → "code" "argumentLiteralsIncompatible", and no data.
//   - an alias of an unknown repository is null and adds an "errors" entry
//     (type "NOT_FOUND"), as does a PR missing from a known repository.
// Every answer, failures included, carries GitHub's budget headers:
// x-ratelimit-limit 5000, x-ratelimit-remaining (rate.remaining),
// x-ratelimit-reset (rate.resetAt in Unix seconds), x-ratelimit-used and
// x-ratelimit-resource ("graphql" or "core"); a failure rule's headers of the
// same name replace them.
// REST: GET /meta answers the scenario's member "meta" as it is (an
// Enterprise Server's {"installed_version": "3.8.2", ...}; 404 when absent).
// GET /repos/o/n/compare/B...H answers {"status": compare["o/n:B...H"]}
// (an object value is sent as it is), GET /repos/o/n/actions/runs/ID answers
// runs["o/n#ID"]; anything unknown is a 404 {"message": "Not Found"}.
// The reads of the change checks (GET /repos/o/n/pulls/N, .../commits/S/
// check-runs, .../commits/S/status, .../deployments?sha=S; see
// fake_github_changes.h) answer conditionally as GitHub documents: an
// "ETag" with every full answer, and 304 Not Modified with no body when
// "If-None-Match" names the current one. With "etags": false in the
// scenario they send no ETag and always answer in full. Each recorded
// request carries the status it was answered with.
//
// Failure rules (the first rule matching a request answers it):
//   {"match": "graphql" | "rest" | "any",          (default "any")
//    "kind": "status" | "graphql_errors" | "malformed" | "slow" | "oversized"
//            | "oversized_chunked" | "drop",          (default "status")
//    "times": N,          the next N matching requests; absent: until cleared
//    "status": 502, "headers": {"retry-after": "60"} or [["name", "value"]],
//    "body": "text",      status: the answer; malformed: the text sent
//    "errors": [...], "data": ...,  graphql_errors: HTTP 200 with these
//                         errors, and "data" only when the rule has one
//    "delay": 2.5,        seconds to wait before answering (any kind; "slow"
//                         then answers normally)
//    "size": 10485761,    oversized bodies (plain or chunked), in bytes
//    "contains": "text"}  only requests whose body holds this text (one
//                         alias of a batch, for example)
//    "layout": "github" | "enterprise" | "any"}  (default "any") only
//                         requests of that path layout (see below)
//   "drop" closes the connection without answering.
//
// A second host: requests in an Enterprise Server's layout (POST
// /api/graphql, GET /api/v3/repos/...) are answered exactly as above, but
// from the scenario's member "enterprise" (a scenario of its own; an empty
// one when absent), budget headers included. The recorded path is the one
// sent, so a test sees which layout each request used.
//
// Control endpoints (never recorded, never failed):
//   PUT /_fake/scenario   replace the scenario (GET returns it)
//   POST /_fake/fail      add a failure rule;  DELETE /_fake/fail  clear them
//   GET /_fake/requests   the recorded requests as a JSON array of
//                         {"method", "path", "headers": [[name, value], ...],
//                         "body", "time", "connection", "status"};  DELETE
//                         clears them
//   POST /_fake/quit      ends wait_for_quit() (the standalone fake exits)
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

namespace vantle::test {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method{};
  std::string path{};    // the request target as sent, query included
  HeaderPairs headers{}; // in the order received, names as sent
  std::string body{};
  double time = 0;            // Unix seconds at which the request arrived
  std::size_t connection = 0; // serial number of the connection that carried it
  int status = 0;             // the status answered (304: not modified, which GitHub does not count)

  // The first value of the header, its name compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  Json to_json() const;
};

struct FailRule {
  enum class Match { graphql, rest, any };
  enum class Kind { status, graphql_errors, malformed, slow, oversized, oversized_chunked, drop };

  Match match = Match::any;
  Kind kind = Kind::status;
  std::optional<int> times{}; // absent: until cleared
  int status = 500;
  HeaderPairs headers{};
  std::string body{};
  Json errors = Json::array();
  std::optional<Json> data{}; // graphql_errors: absent means no "data" member
  double delay = 0;
  std::size_t size = 10 * 1024 * 1024 + 1;
  std::string contains{};     // empty: any body
  std::string layout = "any"; // "github", "enterprise" or "any"

  // The rule of the JSON form above; absent when a member has the wrong type.
  static std::optional<FailRule> from_json(const Json& json);
};

class FakeGitHub {
public:
  // Listens on 127.0.0.1:`port` (0: a free port); throws when it cannot.
  explicit FakeGitHub(Json scenario = Json::object(), int port = 0);
  ~FakeGitHub();
  FakeGitHub(const FakeGitHub&) = delete;
  FakeGitHub& operator=(const FakeGitHub&) = delete;

  // "http://127.0.0.1:PORT", without a trailing slash.
  std::string base_url() const;
  int port() const;

  void set_scenario(Json scenario);
  // Changes the scenario under the lock, between two requests.
  void update_scenario(const std::function<void(Json&)>& change);
  Json scenario() const;

  void fail(FailRule rule);
  void clear_failures();

  std::vector<RecordedRequest> requests() const;
  void clear_requests();

  // Blocks until POST /_fake/quit arrives.
  void wait_for_quit();

private:
  class Impl;
  std::unique_ptr<Impl> m_impl;
};

} // namespace vantle::test
