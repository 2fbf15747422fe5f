#include "github/github_client.h"

#include "github/curl_transport.h"
#include "github/token.h"

#include <charconv>

#include <fmt/format.h>

#include "util/text.h"

namespace vantle {

HttpGitHubClient::HttpGitHubClient(std::shared_ptr<Transport> transport, ApiEndpoints endpoints, std::string host)
    : m_transport(std::move(transport)), m_endpoints(std::move(endpoints)), m_host(std::move(host)) {}

ApiResult<std::string> HttpGitHubClient::token() { return gh_token(m_host); }

namespace {

// The leading decimal number of `text`, and the rest after it.
std::optional<unsigned> leading_number(std::string_view& text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) {
    return std::nullopt;
  }
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

// (major, minor) of "3.8.2", "3.10", "3.9.0.rc1".
std::optional<std::pair<unsigned, unsigned>> major_minor(std::string_view text) {
  const std::optional<unsigned> major = leading_number(text);
  if (!major || !text.starts_with('.')) {
    return std::nullopt;
  }
  text.remove_prefix(1);
  const std::optional<unsigned> minor = leading_number(text);
  if (!minor) {
    return std::nullopt;
  }
  return std::pair{*major, *minor};
}

} // namespace

std::optional<std::string> enterprise_version_problem(std::string_view installed) {
  const auto version = major_minor(trim_unicode(installed));
  const auto oldest = major_minor(k_oldest_enterprise);
  if (!version || !oldest || *version >= *oldest) {
    return std::nullopt;
  }
  return fmt::format("GitHub Enterprise Server {}.{} is older than vantle supports ({})", version->first,
                     version->second, k_oldest_enterprise);
}

bool is_enterprise_server(std::string_view host) {
  std::string name = to_lower_ascii(host);
  name = name.substr(0, name.find(':'));
  return name != "github.com" && !(name.size() > 8 && name.ends_with(".ghe.com"));
}

std::optional<std::string> HttpGitHubClient::enterprise_version_check(const std::string& token) {
  if (!is_enterprise_server(m_host)) {
    return std::nullopt;
  }
  std::lock_guard lock(m_version_mutex);
  if (m_version_problem) {
    return *m_version_problem;
  }
  ApiResult<Json> meta = rest_get(transport(), endpoints().rest + "/meta", token, "meta");
  if (!meta) {
    return std::nullopt;
  }
  const Json& installed = json_at(*meta, {"installed_version"});
  m_version_problem = installed.is_string() ? enterprise_version_problem(installed.get_ref<const std::string&>())
                                            : std::optional<std::string>();
  return *m_version_problem;
}

ApiResult<ConditionalAnswer> HttpGitHubClient::check_change(const std::string& path,
                                                            const std::optional<std::string>& etag,
                                                            const std::string& token) {
  return conditional_get(transport(), endpoints().rest + path, token, etag, "change check");
}

std::vector<HostClient> make_github_clients(const Config& config) {
  const std::shared_ptr<Transport> transport = std::make_shared<CurlTransport>();
  std::vector<HostClient> clients;
  for (const std::string& host : config.hosts) {
    clients.push_back({host, std::make_unique<HttpGitHubClient>(transport, api_endpoints(host), host)});
  }
  return clients;
}

} // namespace vantle
