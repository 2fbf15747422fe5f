#include "github/github_client.h"

#include "github/curl_transport.h"
#include "github/token.h"

namespace vantle {

HttpGitHubClient::HttpGitHubClient(std::shared_ptr<Transport> transport, ApiEndpoints endpoints, std::string host)
    : m_transport(std::move(transport)), m_endpoints(std::move(endpoints)), m_host(std::move(host)) {}

ApiResult<std::string> HttpGitHubClient::token() { return gh_token(m_host); }

std::vector<HostClient> make_github_clients(const Config& config) {
  const std::shared_ptr<Transport> transport = std::make_shared<CurlTransport>();
  std::vector<HostClient> clients;
  for (const std::string& host : config.hosts) {
    clients.push_back({host, std::make_unique<HttpGitHubClient>(transport, api_endpoints(host), host)});
  }
  return clients;
}

} // namespace vantle
