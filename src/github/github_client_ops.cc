// Operations 2 to 7 of the client. Placeholders until the batch reads, the
// search, the failing checks and the REST calls are built.
#include "github/github_client.h"

namespace vantle {
namespace {

ApiError not_built(const char* operation) {
  ApiError error;
  error.message = std::string(operation) + " is not built yet";
  return error;
}

} // namespace

ApiResult<PrSearch> HttpGitHubClient::search_prs(const std::string&, const std::string&) {
  return fail(not_built("search_prs"));
}

ApiResult<PrFetch> HttpGitHubClient::fetch_prs(const std::vector<PrRef>&, const std::string&) {
  return fail(not_built("fetch_prs"));
}

ApiResult<FailingChecks> HttpGitHubClient::failing_checks(const std::vector<PrRef>&, const std::string&) {
  return fail(not_built("failing_checks"));
}

ApiResult<CommitFetch> HttpGitHubClient::fetch_commits(const std::vector<CommitRef>&, const std::string&) {
  return fail(not_built("fetch_commits"));
}

ApiResult<bool> HttpGitHubClient::compare_commits(const std::string&, const std::string&, const std::string&,
                                                  const std::string&, const std::string&) {
  return fail(not_built("compare_commits"));
}

ApiResult<WorkflowRun> HttpGitHubClient::workflow_run(const std::string&, const std::string&, const std::string&,
                                                      const std::string&) {
  return fail(not_built("workflow_run"));
}

} // namespace vantle
