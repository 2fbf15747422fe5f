// The GitHub client the daemon holds: one per host, all of them sharing one
// transport, with its connection pool, across every operation and worker
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "github/client.h"
#include "github/transport.h"
#include "store/config.h"

namespace vantle {

class HttpGitHubClient : public GitHubClient {
public:
  // The client of one host (a host name as configured): its endpoints, and
  // the token `gh auth token --hostname <host>` gives.
  HttpGitHubClient(std::shared_ptr<Transport> transport, ApiEndpoints endpoints, std::string host = "github.com");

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
  const ApiEndpoints& endpoints() const { return m_endpoints; }
  // The host name as configured ("github.com", "ghe.example.com").
  const std::string& host() const { return m_host; }

private:
  std::shared_ptr<Transport> m_transport;
  ApiEndpoints m_endpoints;
  std::string m_host;
};

// Whether GitHub can be asked for a PR of this number: 1 to 2147483647
// (GraphQL's Int is 32-bit; a larger one fails the whole document).
bool pr_number_askable(std::uint64_t number);

// The daemon's clients, one per configured host in configuration order, all
// on one libcurl transport (loaded now, once) and each at api_endpoints() of
// its host. A missing libcurl does not fail here; every request then fails
// with a message naming the package to install.
std::vector<HostClient> make_github_clients(const Config& config);

} // namespace vantle
