#include "github/github_client.h"

#include "github/curl_transport.h"
#include "github/token.h"

namespace vantle {

HttpGitHubClient::HttpGitHubClient(std::unique_ptr<Transport> transport, std::string base)
    : m_transport(std::move(transport)), m_base(std::move(base)) {}

ApiResult<std::string> HttpGitHubClient::token() { return gh_token(); }

std::unique_ptr<GitHubClient> make_github_client() {
  return std::make_unique<HttpGitHubClient>(std::make_unique<CurlTransport>(), api_base());
}

} // namespace vantle
