#include "github/transport.h"

#include <cstdlib>

#include <fmt/format.h>

#include "github/answer_limits.h"
#include "util/text.h"

namespace vantle {
namespace {

constexpr std::string_view k_default_api = "https://api.github.com";
constexpr std::size_t k_graphql_quote = 300;
constexpr std::size_t k_rest_quote = 200;
constexpr std::string_view k_token_refused =
    "GitHub refused the token (HTTP 401): run `gh auth login` (or `gh auth refresh`)";

// An ApiError with no rate-limit facts.
ApiError plain_error(std::string message, bool transient = false) {
  ApiError error;
  error.message = std::move(message);
  error.transient = transient;
  return error;
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// The member of an object, or nullptr.
Json* json_member(Json& object, std::string_view name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// GitHub signals an exhausted budget with 429, or with 403 and a body that
// talks about the rate limit.
bool is_rate_limited(const HttpResponse& response) {
  if (response.status == 429) {
    return true;
  }
  return response.status == 403 && to_lower_unicode(response.body).find("rate limit") != std::string::npos;
}

// The first `count` characters of the body; a transport other than ours may
// hand back bytes that are not UTF-8.
std::string quote_body(const std::string& body, std::size_t count) {
  if (is_valid_utf8(body)) {
    return std::string(first_scalars(body, count));
  }
  return std::string(first_scalars(to_valid_utf8(body), count));
}

// Parses an answer once, with the strict reader and its depth limit, the
// way a lenient reader would take it (a repeated member name keeps the last
// value), and names the fault when it does not parse.
Result<Json, std::string> parse_answer(const std::string& body) {
  return parse_json_checked(body, [](const std::vector<std::string>&) { return true; });
}

// Only a rate limit says when to try again: the daemon pauses until then.
ApiError http_error(std::string message, const HttpResponse& response, bool transient) {
  if (response.status == 401) {
    // GitHub's own words ("Bad credentials") do not say what to do about it.
    return plain_error(std::string(k_token_refused));
  }
  ApiError error = plain_error(std::move(message), transient);
  error.rate_limited = is_rate_limited(response);
  if (error.rate_limited) {
    error.reset = response.reset;
  }
  return error;
}

// The failure of an answer with errors and no data. GitHub answers an
// exhausted GraphQL budget with HTTP 200 and a RATE_LIMITED error; the
// response's headers still say when it resets.
ApiError graphql_errors(const Json& errors, const HttpResponse& response) {
  std::string joined;
  bool typed_rate_limited = false;
  std::vector<std::string> undefined;
  bool first = true;
  for (const Json& error : errors) {
    if (!first) {
      joined += "; ";
    }
    first = false;
    const Json& message = json_at(error, {"message"});
    joined += message.is_string() ? message.get_ref<const std::string&>() : std::string("?");
    if (json_at(error, {"extensions", "code"}) == "undefinedField") {
      if (const Json& field = json_at(error, {"extensions", "fieldName"}); field.is_string()) {
        undefined.push_back(field.get<std::string>());
      }
    }
    const Json& type = json_at(error, {"type"});
    typed_rate_limited =
        typed_rate_limited || (type.is_string() && type.get_ref<const std::string&>() == "RATE_LIMITED");
  }
  const std::string lower = to_lower_unicode(joined);
  ApiError result = plain_error("GraphQL: " + joined, lower.find("something went wrong") != std::string::npos ||
                                                          lower.find("timeout") != std::string::npos);
  result.rate_limited = typed_rate_limited || lower.find("rate limit") != std::string::npos;
  if (result.rate_limited) {
    result.reset = response.reset;
  }
  result.document = !result.rate_limited;
  result.undefined_fields = std::move(undefined);
  return result;
}

// The errors of an answer that name an alias, by alias.
std::map<std::string, std::vector<GraphqlError>> errors_by_alias(const Json& errors) {
  std::map<std::string, std::vector<GraphqlError>> by_alias;
  if (!errors.is_array()) {
    return by_alias;
  }
  for (const Json& error : errors) {
    const Json& alias = json_at(error, {"path", "0"});
    if (!alias.is_string()) {
      continue;
    }
    const Json& type = json_at(error, {"type"});
    const Json& message = json_at(error, {"message"});
    by_alias[alias.get<std::string>()].push_back(
        GraphqlError{type.is_string() ? type.get<std::string>() : std::string(),
                     message.is_string() ? message.get<std::string>() : std::string()});
  }
  return by_alias;
}

// The host name without its port, lower-cased.
std::string host_without_port(std::string_view host) {
  const std::string lower = to_lower_ascii(host);
  return lower.substr(0, lower.find(':'));
}

// Enterprise Cloud with data residency: a subdomain of ghe.com, whose API
// lives at api.<subdomain>.ghe.com with github.com's paths.
bool is_ghe_com(std::string_view name) { return name.size() > 8 && name.ends_with(".ghe.com"); }

} // namespace

ApiEndpoints endpoints_under(std::string_view base, std::string_view host) {
  while (!base.empty() && base.back() == '/') {
    base.remove_suffix(1);
  }
  const std::string name = host_without_port(host);
  if (name == "github.com" || is_ghe_com(name)) {
    return {std::string(base), fmt::format("{}/graphql", base)};
  }
  return {fmt::format("{}/api/v3", base), fmt::format("{}/api/graphql", base)};
}

ApiEndpoints api_endpoints(std::string_view host) {
  if (const char* env = std::getenv("VANTLE_API_URL"); env != nullptr && *env != '\0' && is_valid_utf8(env)) {
    return endpoints_under(env, host);
  }
  const std::string name = host_without_port(host);
  if (name == "github.com") {
    return endpoints_under(k_default_api, host);
  }
  const std::string lower = to_lower_ascii(host);
  return endpoints_under(is_ghe_com(name) ? "https://api." + lower : "https://" + lower, host);
}

ApiResult<Json> graphql(Transport& transport, const std::string& url, const std::string& query, const Json& variables,
                        const std::string& token) {
  ApiResult<GraphqlAnswer> answer = graphql_answer(transport, url, query, variables, token);
  if (!answer) {
    return fail(std::move(answer).error());
  }
  return std::move(answer->data);
}

ApiResult<GraphqlAnswer> graphql_answer(Transport& transport, const std::string& url, const std::string& query,
                                        const Json& variables, const std::string& token, const HttpHeaders& extra) {
  const std::string body = to_compact(Json{{"query", query}, {"variables", variables}});
  SendResult sent = transport.send_request("POST", url, token, body, extra);
  if (!sent) {
    return fail(plain_error("network: " + sent.error(), true));
  }
  const HttpResponse& response = *sent;
  if (!is_success(response.status)) {
    return fail(http_error(fmt::format("HTTP {}: {}", response.status, quote_body(response.body, k_graphql_quote)),
                           response, response.status >= 500));
  }
  Result<Json, std::string> answer = parse_answer(response.body);
  if (!answer) {
    return fail(plain_error("network: " + answer.error(), true));
  }
  Json* data = answer->is_object() ? json_member(*answer, "data") : nullptr;
  if (data != nullptr && data->is_object()) {
    // Only the members of rateLimit that the daemon reads go on from here.
    if (Json* rate = json_member(*data, "rateLimit"); rate != nullptr) {
      *rate = kept_rate_limit(*rate);
    }
  }
  const Json& errors = json_at(*answer, {"errors"});
  if (data != nullptr && truthy(*data)) {
    return GraphqlAnswer{std::move(*data), errors_by_alias(errors)};
  }
  if (!errors.is_array() || errors.empty()) {
    return GraphqlAnswer{Json::object(), {}};
  }
  return fail(graphql_errors(errors, response));
}

ApiResult<Json> rest_get(Transport& transport, const std::string& url, const std::string& token,
                         std::string_view label) {
  static const HttpHeaders k_version = {{"X-GitHub-Api-Version", std::string(k_rest_api_version)}};
  SendResult sent = transport.send_request("GET", url, token, std::nullopt, k_version);
  if (!sent) {
    return fail(plain_error("network: " + sent.error()));
  }
  const HttpResponse& response = *sent;
  if (!is_success(response.status)) {
    return fail(
        http_error(fmt::format("{} HTTP {}: {}", label, response.status, quote_body(response.body, k_rest_quote)),
                   response, false));
  }
  Result<Json, std::string> answer = parse_answer(response.body);
  if (!answer) {
    return fail(plain_error("network: " + answer.error()));
  }
  return std::move(*answer);
}

} // namespace vantle
