// The real client against the fake GitHub over loopback HTTP, with a
// transport that counts requests in flight and can be made to throw.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "github/curl_transport.h"
#include "github/github_client.h"
#include "support/fake_github.h"

namespace vantle::test {

// The libcurl transport, watched: the most requests seen in flight at once,
// and a hook run before each request (a test's hook may throw).
class ProbeTransport final : public Transport {
public:
  SendResult send_request(std::string_view method, const std::string& url, const std::string& token,
                          const std::optional<std::string>& body, const HttpHeaders& extra) override {
    if (before) {
      before(body.value_or(""));
    }
    const int now = ++m_in_flight;
    int seen = max_in_flight.load();
    while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
    }
    SendResult result = m_inner.send_request(method, url, token, body, extra);
    --m_in_flight;
    std::lock_guard lock(m_mutex);
    m_completed.push_back(body.value_or(""));
    return result;
  }

  // The request bodies in the order their answers came back.
  std::vector<std::string> completed() const {
    std::lock_guard lock(m_mutex);
    return m_completed;
  }

  std::function<void(const std::string& body)> before; // set before the call, never during
  std::atomic<int> max_in_flight{0};

private:
  CurlTransport m_inner;
  std::atomic<int> m_in_flight{0};
  mutable std::mutex m_mutex;
  std::vector<std::string> m_completed;
};

// The aliases of a query with the prefix ("p" or "c"), as (index, PR
// number or sha) in the order written.
inline std::vector<std::pair<int, std::string>> query_aliases(const std::string& query, char prefix) {
  const std::string opener = prefix == 'p' ? "pullRequest(number: " : "object(expression: \"";
  const std::string closer = prefix == 'p' ? ")" : "\"";
  std::vector<std::pair<int, std::string>> found;
  for (std::size_t at = query.find(std::string("\n") + prefix); at != std::string::npos;
       at = query.find(std::string("\n") + prefix, at + 1)) {
    const std::size_t colon = query.find(": repository(", at);
    const std::string digits = query.substr(at + 2, colon == std::string::npos ? 0 : colon - at - 2);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const std::size_t open = query.find(opener, colon) + opener.size();
    found.emplace_back(std::stoi(digits), query.substr(open, query.find(closer, open) - open));
  }
  return found;
}

class ClientTest : public ::testing::Test {
protected:
  ClientTest() {
    auto transport = std::make_unique<ProbeTransport>();
    probe = transport.get();
    client = std::make_unique<HttpGitHubClient>(std::move(transport), endpoints_under(fake.base_url(), "github.com"));
  }

  // The GraphQL query texts sent, in the order they arrived.
  std::vector<std::string> queries() const {
    std::vector<std::string> texts;
    for (const RecordedRequest& request : fake.requests()) {
      texts.push_back(Json::parse(request.body).at("query").get<std::string>());
    }
    return texts;
  }

  // The variables of every GraphQL request, in the order they arrived.
  std::vector<Json> variables() const {
    std::vector<Json> all;
    for (const RecordedRequest& request : fake.requests()) {
      all.push_back(Json::parse(request.body).at("variables"));
    }
    return all;
  }

  // Fails every GraphQL request whose body holds `contains` (all when empty)
  // with this status, `times` times (absent: until cleared).
  void fail_graphql(int status, std::optional<int> times = std::nullopt, std::string contains = "") {
    fake.fail(FailRule{.match = FailRule::Match::graphql,
                       .times = times,
                       .status = status,
                       .body = R"({"message":"Server Error"})",
                       .contains = std::move(contains)});
  }

  FakeGitHub fake{Json{{"repos", {"acme/web"}}}};
  ProbeTransport* probe = nullptr;
  std::unique_ptr<HttpGitHubClient> client;
};

} // namespace vantle::test
