// One HTTP request, and the two wrappers that classify GitHub's answers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "github/api_error.h"
#include "util/json.h"
#include "util/result.h"

namespace vantle {

// Header lines as (name, value) pairs, in order.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The REST API version every REST read is written against, sent as
// "X-GitHub-Api-Version". GitHub versions its REST API only; the GraphQL
// schema evolves in place and takes no version header.
inline constexpr std::string_view k_rest_api_version = "2022-11-28";

struct HttpResponse {
  std::uint16_t status = 0;
  // Unix seconds, as decimal text, after which a request that GitHub refused
  // for a rate limit may be sent again (see rate_limit_reset).
  std::optional<std::string> reset;
  std::string body; // invalid UTF-8 replaced
  // The answer's "ETag" header, as sent; nothing when there was none.
  std::optional<std::string> etag = std::nullopt;
};

// A response of any status, or the transport's description of why none was
// obtained (connection, TLS, deadline, body read).
using SendResult = Result<HttpResponse, std::string>;

class Transport {
public:
  virtual ~Transport() = default;
  // Sends one request with the headers Authorization ("bearer {token}"),
  // User-Agent, Accept, then `extra` in order, and Content-Type only with a
  // body. An "Accept" in `extra` takes the place of the usual one.
  virtual SendResult send_request(std::string_view method, const std::string& url, const std::string& token,
                                  const std::optional<std::string>& body, const HttpHeaders& extra) = 0;
};

// Where one GitHub host answers: the base of the REST paths ("/repos/...")
// and the GraphQL URL, neither with a trailing slash.
struct ApiEndpoints {
  std::string rest;
  std::string graphql;

  bool operator==(const ApiEndpoints&) const = default;
};

// The host's path layout under `base` (a scheme and authority, perhaps with
// a path): github.com and the *.ghe.com hosts answer REST at base and
// GraphQL at base + "/graphql", a GitHub Enterprise Server at base +
// "/api/v3" and base + "/api/graphql".
ApiEndpoints endpoints_under(std::string_view base, std::string_view host);

// The endpoints of a host: https://api.github.com for github.com,
// https://api.HOST for HOST under ghe.com, https://HOST otherwise, each with
// its own layout. $VANTLE_API_URL, when set, takes the place of the scheme
// and authority for every host (tests serve all of them from one fake).
ApiEndpoints api_endpoints(std::string_view host);

// An answer that holds data, with the errors that name one of its aliases:
// those whose "path" begins with a string, keyed by that string ("p3"), in
// the order received. An error without such a path is not kept here.
struct GraphqlAnswer {
  Json data;
  std::map<std::string, std::vector<GraphqlError>> alias_errors;
};

// POSTs {"query", "variables"} to the GraphQL URL and returns `data` (an
// empty object when there is neither data nor errors), or the classified
// ApiError. A rate-limited failure of either call carries the response's
// reset; no other failure carries one.
ApiResult<Json> graphql(Transport& transport, const std::string& url, const std::string& query, const Json& variables,
                        const std::string& token);

// The same call, for readers of aliased documents: `data` as graphql()
// returns it, and beside it the errors GitHub attributed to each alias
// (an answer with data and errors is a success either way). `extra` goes
// with the request's headers (an "Accept" there replaces the usual one).
ApiResult<GraphqlAnswer> graphql_answer(Transport& transport, const std::string& url, const std::string& query,
                                        const Json& variables, const std::string& token, const HttpHeaders& extra = {});

// The media type of the PR documents: GitHub Enterprise Server 3.9 to 3.14
// answers "mergeStateStatus" only under this preview; github.com ignores it.
inline constexpr std::string_view k_merge_info_preview = "application/vnd.github.merge-info-preview+json";

// GETs the URL with the pinned REST API version and returns the parsed body,
// or an ApiError whose message starts with `label` for HTTP failures; never
// transient.
ApiResult<Json> rest_get(Transport& transport, const std::string& url, const std::string& token,
                         std::string_view label);

} // namespace vantle
