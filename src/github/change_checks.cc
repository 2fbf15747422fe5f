#include "github/change_checks.h"

#include <fmt/format.h>

#include "github/transport.h"
#include "util/text.h"

namespace vantle {
namespace {

constexpr std::size_t k_quote = 200;
constexpr std::uint16_t k_not_modified = 304;

ApiError check_error(std::string message, const HttpResponse* response = nullptr) {
  ApiError error;
  error.message = std::move(message);
  if (response != nullptr) {
    const std::string lower = to_lower_unicode(response->body);
    error.rate_limited =
        response->status == 429 || (response->status == 403 && lower.find("rate limit") != std::string::npos);
    if (error.rate_limited) {
      error.reset = response->reset;
    }
  }
  return error;
}

} // namespace

ApiResult<ConditionalAnswer> conditional_get(Transport& transport, const std::string& url, const std::string& token,
                                             const std::optional<std::string>& etag, std::string_view label) {
  HttpHeaders extra = {{"X-GitHub-Api-Version", std::string(k_rest_api_version)}};
  if (etag) {
    extra.emplace_back("If-None-Match", *etag);
  }
  SendResult sent = transport.send_request("GET", url, token, std::nullopt, extra);
  if (!sent) {
    return fail(check_error("network: " + sent.error()));
  }
  const HttpResponse& response = *sent;
  ConditionalAnswer answer;
  answer.etag = response.etag;
  if (response.status == k_not_modified) {
    answer.not_modified = true;
    // A 304 repeats the ETag; one that does not still vouches for the old.
    if (!answer.etag) {
      answer.etag = etag;
    }
    return answer;
  }
  if (response.status < 200 || response.status > 299) {
    const std::string body = is_valid_utf8(response.body) ? response.body : to_valid_utf8(response.body);
    return fail(check_error(
        fmt::format("{} HTTP {}: {}", label, response.status, std::string(first_scalars(body, k_quote))), &response));
  }
  Result<Json, std::string> parsed =
      parse_json_checked(response.body, [](const std::vector<std::string>&) { return true; });
  if (!parsed) {
    return fail(check_error("network: " + parsed.error()));
  }
  answer.body = std::move(*parsed);
  return answer;
}

std::string pr_check_path(const PrRef& pr) {
  return fmt::format("/repos/{}/{}/pulls/{}", pr.owner, pr.name, pr.number);
}

std::vector<std::string> head_check_paths(const std::string& owner, const std::string& name, const std::string& sha) {
  return {fmt::format("/repos/{}/{}/commits/{}/check-runs?per_page=100", owner, name, sha),
          fmt::format("/repos/{}/{}/commits/{}/status", owner, name, sha)};
}

std::vector<std::string> commit_check_paths(const CommitRef& commit) {
  std::vector<std::string> paths = head_check_paths(commit.owner, commit.name, commit.sha);
  paths.push_back(fmt::format("/repos/{}/{}/deployments?sha={}", commit.owner, commit.name, commit.sha));
  return paths;
}

std::optional<std::string> pr_answer_head(const Json& body) {
  const Json& sha = json_at(body, {"head", "sha"});
  if (!sha.is_string() || sha.get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return sha.get<std::string>();
}

} // namespace vantle
