// The daemon's HTTP stack: the system libcurl, loaded when the client is
// built, with a pool of connections shared by the worker threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "github/transport.h"

namespace vantle {

struct CurlApi;

// Response bodies larger than this fail the request.
inline constexpr std::size_t k_max_body_bytes = 10 * 1024 * 1024;

class CurlTransport final : public Transport {
public:
  // Loads `library` (the system libcurl by default). When it cannot be
  // loaded the transport still works as an object: every request fails with
  // a message naming the package to install. `deadline` bounds each request
  // as a whole (connect, send and read).
  explicit CurlTransport(std::chrono::milliseconds deadline = std::chrono::seconds(30),
                         const std::string& library = default_library());
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  // Safe to call from many threads at once. Plain http is refused (and the
  // token never sent) unless the host is a loopback address; redirects are
  // not followed.
  SendResult send_request(std::string_view method, const std::string& url, const std::string& token,
                          const std::optional<std::string>& body, const HttpHeaders& extra) override;

  static std::string default_library();

private:
  class Pool;

  std::chrono::milliseconds m_deadline;
  std::string m_unavailable; // why no request can be sent; empty when libcurl is usable
  std::unique_ptr<Pool> m_pool;
};

// When a request refused by a rate limit may be sent again, as Unix seconds
// in decimal, by GitHub's documented rule (header names compared without
// regard to case, first occurrence wins): now + "retry-after" seconds when
// that is a signed decimal integer; else "x-ratelimit-reset" verbatim when
// "x-ratelimit-remaining" is "0" and the reset is not empty; else now + 60
// (a secondary limit that names no time: wait at least a minute).
std::string rate_limit_reset(const std::vector<std::pair<std::string, std::string>>& headers, std::int64_t now);

} // namespace vantle
