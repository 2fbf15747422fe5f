// One HTTP request, and the two wrappers that classify GitHub's answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "github/api_error.h"
#include "util/json.h"
#include "util/result.h"

namespace vantle {

struct HttpResponse {
  std::uint16_t status = 0;
  // From "x-ratelimit-reset", or now + "retry-after" seconds.
  std::optional<std::string> reset;
  std::string body; // invalid UTF-8 replaced
};

// A response of any status, or the transport's description of why none was
// obtained (connection, TLS, deadline, body read).
using SendResult = Result<HttpResponse, std::string>;

class Transport {
public:
  virtual ~Transport() = default;
  // Sends one request with the headers Authorization ("bearer {token}"),
  // User-Agent, Accept, and Content-Type only with a body.
  virtual SendResult send_request(std::string_view method, const std::string& url, const std::string& token,
                                  const std::optional<std::string>& body) = 0;
};

// $VANTLE_API_URL, else GitHub's public API endpoint; no trailing slash.
std::string api_base();

// POSTs {"query", "variables"} to <base>/graphql and returns `data` (an empty
// object when there is neither data nor errors), or the classified ApiError.
ApiResult<Json> graphql(Transport& transport, const std::string& base, const std::string& query,
                        const Json& variables, const std::string& token);

// GETs the URL and returns the parsed body, or an ApiError whose message
// starts with `label` for HTTP failures; never transient.
ApiResult<Json> rest_get(Transport& transport, const std::string& url, const std::string& token,
                         std::string_view label);

} // namespace vantle
