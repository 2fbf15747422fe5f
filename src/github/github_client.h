// The GitHub client the daemon holds: one transport, with its connection
// pool, shared by every operation and worker thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "github/client.h"
#include "github/transport.h"

namespace vantle {

class HttpGitHubClient : public GitHubClient {
public:
  // `base` is the API endpoint without a trailing slash ("https://api.github.com").
  HttpGitHubClient(std::unique_ptr<Transport> transport, std::string base);

  ApiResult<std::string> token() override;
  ApiResult<PrSearch> search_prs(const std::string& search, const std::string& token) override;
  ApiResult<PrFetch> fetch_prs(const std::vector<PrRef>& prs, const std::string& token) override;
  ApiResult<FailingChecks> failing_checks(const std::vector<PrRef>& prs, const std::string& token) override;
  ApiResult<CommitFetch> fetch_commits(const std::vector<CommitRef>& commits, const std::string& token) override;
  ApiResult<bool> compare_commits(const std::string& owner, const std::string& name, const std::string& base,
                                  const std::string& head, const std::string& token) override;
  ApiResult<WorkflowRun> workflow_run(const std::string& owner, const std::string& name, const std::string& run_id,
                                      const std::string& token) override;

  // The shared transport; safe to use from several threads at once.
  Transport& transport() const { return *m_transport; }
  // The API endpoint; the GraphQL endpoint is base() + "/graphql".
  const std::string& base() const { return m_base; }

private:
  std::unique_ptr<Transport> m_transport;
  std::string m_base;
};

// The daemon's client: libcurl (loaded now, once) and the endpoint of
// api_base(). A missing libcurl does not fail here; every request then fails
// with a message naming the package to install.
std::unique_ptr<GitHubClient> make_github_client();

} // namespace vantle
