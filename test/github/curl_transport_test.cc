// The libcurl transport against the fake GitHub over loopback.
#include "github/curl_transport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/binary.h"
#include "support/fake_github.h"
#include "support/temp.h"

namespace vantle {
namespace {

using namespace std::chrono_literals;
using test::FailRule;
using test::FakeGitHub;

const std::optional<std::string> k_no_body;

class CurlTransportTest : public ::testing::Test {
protected:
  SendResult get(const std::string& path) {
    return transport.send_request("GET", fake.base_url() + path, "tok", k_no_body, {});
  }

  FakeGitHub fake{Json{{"runs", {{"acme/web#1", {{"status", "completed"}}}}}}};
  CurlTransport transport;
};

TEST_F(CurlTransportTest, ErrorStatusesAreResponses) {
  fake.fail(FailRule{.times = 1, .status = 503, .body = "down"});
  SendResult sent = get("/repos/acme/web/actions/runs/1");
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(sent->status, 503);
  EXPECT_EQ(sent->body, "down");
  sent = get("/repos/acme/web/actions/runs/404");
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(sent->status, 404);
}

TEST_F(CurlTransportTest, InvalidUtf8InTheBodyIsReplaced) {
  fake.fail(FailRule{.times = 1, .status = 200, .body = "ok \xff\xfe end"});
  SendResult sent = get("/x");
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(sent->body, "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST_F(CurlTransportTest, BodiesUpToTenMebibytesAreRead) {
  fake.fail(FailRule{.kind = FailRule::Kind::oversized_chunked, .times = 1, .size = k_max_body_bytes});
  SendResult sent = get("/x");
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(sent->body.size(), k_max_body_bytes);
}

TEST_F(CurlTransportTest, LargerBodiesFailPlainOrChunked) {
  for (FailRule::Kind kind : {FailRule::Kind::oversized, FailRule::Kind::oversized_chunked}) {
    fake.fail(FailRule{.kind = kind, .times = 1, .size = k_max_body_bytes + 1});
    SendResult sent = get("/x");
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), "the response body is larger than 10485760 bytes (10 MiB)");
  }
  // The transport stays usable.
  EXPECT_TRUE(get("/repos/acme/web/actions/runs/1").ok());
}

TEST_F(CurlTransportTest, TheDeadlineCoversTheWholeRequest) {
  CurlTransport quick(1s);
  fake.fail(FailRule{.kind = FailRule::Kind::slow, .times = 1, .delay = 5});
  SendResult sent = quick.send_request("GET", fake.base_url() + "/x", "tok", k_no_body, {});
  ASSERT_FALSE(sent.ok());
  // The fake would have answered after 5 s: "timed out" shows that the 1-s
  // deadline ended the request.
  EXPECT_NE(sent.error().find("timed out"), std::string::npos) << sent.error();
}

TEST_F(CurlTransportTest, ADroppedConnectionIsAFailure) {
  fake.fail(FailRule{.kind = FailRule::Kind::drop, .times = 1});
  SendResult sent = get("/x");
  ASSERT_FALSE(sent.ok());
  EXPECT_FALSE(sent.error().empty());
  EXPECT_TRUE(get("/repos/acme/web/actions/runs/1").ok());
}

TEST_F(CurlTransportTest, ConnectionsAreKeptAlive) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(get("/repos/acme/web/actions/runs/1").ok());
  }
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].connection, requests[2].connection);
}

TEST_F(CurlTransportTest, PlainHttpGoesOnlyToThisMachine) {
  // A proxy that would see anything sent: the fake itself.
  test::ScopedEnv proxy("http_proxy", fake.base_url());
  test::ScopedEnv no_proxy("no_proxy", std::nullopt);
  for (const char* url :
       {"http://example.com/graphql", "http://10.0.0.1:8080/graphql", "http://127.0.0.1.example.com/"}) {
    SendResult sent = transport.send_request("POST", url, "gho_secret", std::string("{}"), {});
    ASSERT_FALSE(sent.ok()) << url;
    EXPECT_NE(sent.error().find("plain http"), std::string::npos) << sent.error();
    EXPECT_EQ(sent.error().find("gho_secret"), std::string::npos);
  }
  EXPECT_TRUE(fake.requests().empty());
  for (const char* scheme : {"ftp", "file"}) {
    EXPECT_FALSE(transport.send_request("GET", std::string(scheme) + "://127.0.0.1/x", "tok", k_no_body, {}).ok());
  }
}

TEST_F(CurlTransportTest, LoopbackBypassesProxies) {
  FakeGitHub proxy;
  test::ScopedEnv http_proxy("http_proxy", proxy.base_url());
  test::ScopedEnv all_proxy("ALL_PROXY", proxy.base_url());
  for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost")}) {
    SendResult sent = transport.send_request("GET", "http://" + host + ":" + std::to_string(fake.port()) + "/x", "tok",
                                             k_no_body, {});
    ASSERT_TRUE(sent.ok()) << sent.error();
  }
  EXPECT_EQ(fake.requests().size(), 2u);
  EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(CurlTransportTest, ExtraHeadersFollowTheFixedOnes) {
  const HttpHeaders extra = {{"X-GitHub-Api-Version", "2022-11-28"}, {"X-Second", "2"}};
  ASSERT_TRUE(transport.send_request("GET", fake.base_url() + "/x", "tok", k_no_body, extra).ok());
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  std::vector<std::string> names;
  for (const auto& [name, value] : requests[0].headers) {
    names.push_back(name);
  }
  const auto accept = std::find(names.begin(), names.end(), "Accept");
  ASSERT_NE(accept, names.end());
  ASSERT_GE(names.end() - accept, 3);
  EXPECT_EQ(*(accept + 1), "X-GitHub-Api-Version");
  EXPECT_EQ(*(accept + 2), "X-Second");
  EXPECT_EQ(requests[0].header("X-GitHub-Api-Version"), "2022-11-28");

  SendResult refused =
      transport.send_request("GET", fake.base_url() + "/x", "tok", k_no_body, {{"X-A", "1\r\nX-B: 2"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(CurlTransportTest, ATokenWithALineBreakIsNeverSent) {
  SendResult sent = transport.send_request("GET", fake.base_url() + "/x", "gho_secret\r\nX-Injected: 1", k_no_body, {});
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().find("gho_secret"), std::string::npos);
  EXPECT_TRUE(fake.requests().empty());
}

TEST(CurlTransportLibrary, AMissingLibcurlFailsEveryRequestWithAHint) {
  CurlTransport transport(30s, "libcurl-missing.so.9");
  for (int i = 0; i < 2; ++i) {
    SendResult sent = transport.send_request("GET", "http://127.0.0.1:9/x", "tok", k_no_body, {});
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), "libcurl-missing.so.9 not found: install libcurl4 (apt) or curl (brew)");
  }
}

TEST_F(CurlTransportTest, FourThreadsShareOneTransport) {
  Json runs = Json::object();
  for (int i = 0; i < 200; ++i) {
    runs["acme/web#" + std::to_string(i)] = Json{{"id", i}};
  }
  fake.set_scenario(Json{{"runs", runs}});
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int i = t; i < 200; i += 4) {
        SendResult sent = get("/repos/acme/web/actions/runs/" + std::to_string(i));
        if (!sent.ok() || sent->status != 200 || sent->body != Json{{"id", i}}.dump()) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  EXPECT_EQ(wrong.load(), 0);
  const auto requests = fake.requests();
  EXPECT_EQ(requests.size(), 200u);
  std::set<std::size_t> connections;
  for (const auto& request : requests) {
    connections.insert(request.connection);
  }
  EXPECT_LE(connections.size(), 8u); // handles and their connections are reused
}

#ifdef __linux__
// Short-lived commands must start without loading libcurl: it is opened at
// run time by the daemon only.
TEST(CurlTransportLibrary, TheExecutableDoesNotLinkLibcurl) {
  const test::RunResult ldd = test::run_program("ldd", {test::vantle_binary()});
  ASSERT_EQ(ldd.status, 0) << ldd.err;
  EXPECT_EQ(ldd.out.find("libcurl"), std::string::npos) << ldd.out;
}
#endif

struct ResetCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string reset;
};

// GitHub's rule: retry-after first; the hourly reset only once the hourly
// budget is spent; otherwise a minute.
TEST(RateLimitReset, FollowsGitHubsDocumentedOrder) {
  const std::int64_t now = 1'700'000'000;
  const std::vector<ResetCase> cases = {
      {"secondary limit: retry-after wins over the hourly reset",
       {{"x-ratelimit-remaining", "4990"}, {"x-ratelimit-reset", "1700003600"}, {"retry-after", "60"}},
       "1700000060"},
      {"retry-after wins even with the budget spent",
       {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1700003600"}, {"Retry-After", "30"}},
       "1700000030"},
      {"primary limit: the hourly reset",
       {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1700003600"}},
       "1700003600"},
      {"spent budget, reset taken verbatim", {{"x-ratelimit-remaining", " 0 "}, {"x-ratelimit-reset", "soon"}}, "soon"},
      {"secondary limit without retry-after: a minute",
       {{"x-ratelimit-remaining", "4990"}, {"x-ratelimit-reset", "1700003600"}},
       "1700000060"},
      {"a reset without a remaining count: a minute", {{"x-ratelimit-reset", "1700003600"}}, "1700000060"},
      {"spent budget, empty reset: a minute",
       {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", ""}},
       "1700000060"},
      {"no headers at all: a minute", {}, "1700000060"},
      {"signed retry-after", {{"Retry-After", " +30 "}}, "1700000030"},
      {"negative retry-after", {{"retry-after", "-5"}}, "1699999995"},
      {"first retry-after wins", {{"retry-after", "90"}, {"retry-after", "5"}}, "1700000090"},
      {"date form falls through", {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}, "1700000060"},
      {"fraction falls through", {{"retry-after", "1.5"}}, "1700000060"},
      {"two signs fall through", {{"retry-after", "+-5"}}, "1700000060"},
      {"too large falls through", {{"retry-after", "99999999999999999999"}}, "1700000060"},
      {"overflow falls through", {{"retry-after", "9223372036854775807"}}, "1700000060"},
      {"non-ASCII digit falls through", {{"retry-after", "\xd9\xa1"}}, "1700000060"},
      {"date form then the spent budget",
       {{"retry-after", "soon"}, {"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1700003600"}},
       "1700003600"},
  };
  for (const ResetCase& c : cases) {
    EXPECT_EQ(rate_limit_reset(c.headers, now), c.reset) << c.name;
  }
}

} // namespace
} // namespace vantle
