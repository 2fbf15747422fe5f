// The interface through which the daemon reaches GitHub.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "github/api_error.h"
#include "github/change_checks.h"
#include "store/pr_record.h"
#include "store/ref_types.h"
#include "util/json.h"

namespace vantle {

// Raw GitHub answers, interpreted only by summarize_pr and decode_commit.
using PrNode = Json;
using CommitNode = Json;
// GitHub's GraphQL rateLimit object ({cost, remaining, resetAt}) as given,
// or null.
using RateLimit = Json;

struct PrSearch {
  std::vector<PrRef> prs; // in GitHub's order, duplicates kept
  RateLimit rate;
  // Hits whose owner or repository name breaks GitHub's rules, as
  // "nameWithOwner#number" (cut to 300 scalar values): never references.
  std::vector<std::string> refused = {};
  // How many items the search matched ("issueCount"), of which it lists
  // 1,000 at most; nothing when GitHub did not say.
  std::optional<std::int64_t> total = {};
};

struct PrFetch {
  // In input order; the node is absent when GitHub answered null. A PR whose
  // request kept failing transiently, or whose check suites past the first
  // 50 could not be read, is left out altogether, and so is one GitHub
  // refused.
  std::vector<std::pair<PrRef, std::optional<PrNode>>> prs;
  RateLimit rate;
  // The PRs GitHub answered with an error other than NOT_FOUND (no access,
  // a time-out), in input order, with that error.
  std::vector<std::pair<PrRef, GraphqlError>> refused = {};
  // The PRs of `prs` whose absent node came with GitHub's NOT_FOUND error.
  std::set<PrRef> not_found = {};
};

using FailingChecks = std::vector<std::pair<PrRef, std::vector<Failing>>>;

// What the check details read tells of one PR's head: the failing checks
// (with title, summary, annotations and run of the first six check runs)
// and the verdict of the required checks ("SUCCESS", "FAILURE", "PENDING",
// "NONE", "UNKNOWN" on a server without the field; absent when the answer
// could not tell).
struct PrChecks {
  std::vector<Failing> failing;
  std::optional<std::string> required;
};
using CheckDetails = std::vector<std::pair<PrRef, PrChecks>>;

struct CommitFetch {
  // In input order; null nodes stay null. A commit can be left out, as a PR
  // can.
  std::vector<std::pair<CommitRef, CommitNode>> commits;
  RateLimit rate;
  // The commits GitHub refused, as for PRs.
  std::vector<std::pair<CommitRef, GraphqlError>> refused = {};
};

struct WorkflowRun {
  std::string status; // upper-cased, as GraphQL spells it ("COMPLETED")
  std::optional<std::string> conclusion;
};

class GitHubClient {
public:
  virtual ~GitHubClient() = default;

  // 1. The API token from `gh auth token`.
  virtual ApiResult<std::string> token() = 0;
  // 2. The discovery search, at most ten pages of 100.
  virtual ApiResult<PrSearch> search_prs(const std::string& search, const std::string& token) = 0;
  // 3. Many PRs in batches of 20, four requests in flight. A head commit
  // with more than 50 check suites is read again for all of them (up to 500;
  // past that its "checkSuites" → "pageInfo" → "hasNextPage" stays true).
  virtual ApiResult<PrFetch> fetch_prs(const std::vector<PrRef>& prs, const std::string& token) = 0;
  // 4. The failing check runs and status contexts of each PR's head.
  virtual ApiResult<FailingChecks> failing_checks(const std::vector<PrRef>& prs, const std::string& token) = 0;
  // 4b. The check details of PRs whose checks failed (`failing`: named with
  // their details) or are still pending (`pending`: only the required
  // verdict), in one document; one entry per PR answered. Without its own
  // reading of the details, a client answers the failing ones through
  // failing_checks, with no verdict.
  virtual ApiResult<CheckDetails> check_details(const std::vector<PrRef>& failing, const std::vector<PrRef>& pending,
                                                const std::string& token) {
    (void)pending;
    CheckDetails details;
    if (failing.empty()) {
      return details;
    }
    ApiResult<FailingChecks> checks = failing_checks(failing, token);
    if (!checks) {
      return fail(std::move(checks).error());
    }
    for (auto& [ref, list] : *checks) {
      details.emplace_back(std::move(ref), PrChecks{std::move(list), std::nullopt});
    }
    return details;
  }
  // 5. Many commits in batches of 5, four requests in flight; check suites
  // past the first 50 are read as for PRs.
  virtual ApiResult<CommitFetch> fetch_commits(const std::vector<CommitRef>& commits, const std::string& token) = 0;
  // 6. Whether `head` contains `base` (compare status "ahead" or "identical").
  virtual ApiResult<bool> compare_commits(const std::string& owner, const std::string& name, const std::string& base,
                                          const std::string& head, const std::string& token) = 0;
  // 7. One Actions run's status and conclusion.
  virtual ApiResult<WorkflowRun> workflow_run(const std::string& owner, const std::string& name,
                                              const std::string& run_id, const std::string& token) = 0;
  // 8. A change check: GET `path` (under the host's REST base) with the
  // ETag of the last answer (see conditional_get). A client that cannot
  // ask conditionally fails every call, which leaves its items to the
  // fast lane's reads.
  virtual ApiResult<ConditionalAnswer> check_change(const std::string& path, const std::optional<std::string>& etag,
                                                    const std::string& token) {
    (void)path;
    (void)etag;
    (void)token;
    ApiError error;
    error.message = "change checks are not supported";
    return fail(error);
  }
  // What the user should know of the server itself (an Enterprise Server
  // older than the documents support), read once; nothing when all is well
  // or it could not be read yet.
  virtual std::optional<std::string> server_warning(const std::string& /*token*/) { return std::nullopt; }
};

// One configured host (its name as configured) and the client that reads it.
struct HostClient {
  std::string host;
  std::unique_ptr<GitHubClient> client;
};

} // namespace vantle
