// graphql and rest_get over the real HTTP stack, against the fake GitHub.
#include "github/transport.h"

#include <ctime>

#include <gtest/gtest.h>

#include "github/curl_transport.h"
#include "support/fake_github.h"
#include "support/temp.h"
#include "util/text.h"

namespace vantle {
namespace {

using test::FailRule;
using test::FakeGitHub;

class TransportTest : public ::testing::Test {
protected:
  ApiResult<Json> call_graphql() { return graphql(transport, fake.base_url(), "query { viewer { login } }", Json::object(), "tok"); }
  ApiResult<Json> call_rest() { return rest_get(transport, fake.base_url() + "/repos/acme/web/compare/a...b", "tok", "compare"); }

  void answer_next(int status, std::string body, test::HeaderPairs headers = {}) {
    fake.fail(FailRule{.kind = FailRule::Kind::status, .times = 1, .status = status, .headers = std::move(headers),
                       .body = std::move(body)});
  }

  FakeGitHub fake{Json{{"compare", {{"acme/web:a...b", "ahead"}}}}};
  CurlTransport transport;
};

// The names of the headers we set, in the order the server received them.
std::vector<std::string> our_headers(const test::RecordedRequest& request) {
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) {
    const std::string lower = to_lower_ascii(name);
    if (lower == "authorization" || lower == "user-agent" || lower == "accept" || lower == "content-type") {
      names.push_back(lower);
    }
  }
  return names;
}

TEST_F(TransportTest, GraphqlPostsQueryAndVariablesWithHeadersInOrder) {
  const std::string query = "query($q: String!) { rateLimit { cost } }";
  ASSERT_TRUE(graphql(transport, fake.base_url(), query, Json{{"q", "is:pr"}}, "gho_secret").ok());
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/graphql");
  EXPECT_EQ(request.body, R"({"query":"query($q: String!) { rateLimit { cost } }","variables":{"q":"is:pr"}})");
  EXPECT_EQ(our_headers(request), (std::vector<std::string>{"authorization", "user-agent", "accept", "content-type"}));
  EXPECT_EQ(request.header("Authorization"), "bearer gho_secret");
  EXPECT_EQ(request.header("User-Agent"), "vantle");
  EXPECT_EQ(request.header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_FALSE(request.header("Expect").has_value());
}

TEST_F(TransportTest, RestGetsWithoutBodyOrContentType) {
  ApiResult<Json> answer = call_rest();
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(*answer, (Json{{"status", "ahead"}}));
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/repos/acme/web/compare/a...b");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(our_headers(requests[0]), (std::vector<std::string>{"authorization", "user-agent", "accept"}));
}

struct HttpCase {
  bool is_graphql;
  int status;
  std::string body;
  test::HeaderPairs headers;
  std::string message;
  bool rate_limited;
  bool transient;
  std::optional<std::string> reset;
};

const std::string k_refused = "GitHub refused the token (HTTP 401): run `gh auth login` (or `gh auth refresh`)";

TEST_F(TransportTest, HttpFailuresAreClassified) {
  const std::vector<HttpCase> cases = {
      {true, 403, "API rate limit exceeded for user", {{"x-ratelimit-reset", "1767225600"}},
       "HTTP 403: API rate limit exceeded for user", true, false, "1767225600"},
      {true, 403, "You have exceeded a secondary RATE Limit", {}, "HTTP 403: You have exceeded a secondary RATE Limit",
       true, false, std::nullopt},
      {true, 403, "Resource not accessible by integration", {}, "HTTP 403: Resource not accessible by integration",
       false, false, std::nullopt},
      {true, 429, "slow down", {}, "HTTP 429: slow down", true, false, std::nullopt},
      {true, 502, "Bad Gateway", {}, "HTTP 502: Bad Gateway", false, true, std::nullopt},
      {true, 500, "", {}, "HTTP 500: ", false, true, std::nullopt},
      {true, 401, "Bad credentials", {}, k_refused, false, false, std::nullopt},
      {true, 401, "API rate limit exceeded", {{"retry-after", "60"}}, k_refused, false, false, std::nullopt},
      {false, 401, R"({"message":"Bad credentials"})", {}, k_refused, false, false, std::nullopt},
      {false, 502, "Bad Gateway", {}, "compare HTTP 502: Bad Gateway", false, false, std::nullopt},
      {false, 403, "API Rate Limit exceeded", {{"X-RateLimit-Reset", "1767225600"}},
       "compare HTTP 403: API Rate Limit exceeded", true, false, "1767225600"},
      {false, 429, "", {}, "compare HTTP 429: ", true, false, std::nullopt},
      {false, 404, R"({"message":"Not Found"})", {}, R"(compare HTTP 404: {"message":"Not Found"})", false, false,
       std::nullopt},
      {false, 302, "", {{"Location", "https://example.com/elsewhere"}}, "compare HTTP 302: ", false, false,
       std::nullopt},
  };
  for (const HttpCase& c : cases) {
    SCOPED_TRACE(c.message);
    answer_next(c.status, c.body, c.headers);
    ApiResult<Json> result = c.is_graphql ? call_graphql() : call_rest();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(result.error().rate_limited, c.rate_limited);
    EXPECT_EQ(result.error().transient, c.transient);
    EXPECT_EQ(result.error().reset, c.reset);
  }
  EXPECT_EQ(fake.requests().size(), cases.size()); // a redirect is not followed
}

std::string repeat(std::string_view text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += text;
  }
  return out;
}

TEST_F(TransportTest, BodiesAreQuotedByCharactersNotBytes) {
  answer_next(500, repeat("é", 400));
  EXPECT_EQ(call_graphql().error().message, "HTTP 500: " + repeat("é", 300));
  answer_next(500, repeat("é", 400));
  EXPECT_EQ(call_rest().error().message, "compare HTTP 500: " + repeat("é", 200));
}

TEST_F(TransportTest, RetryAfterGivesNowPlusSeconds) {
  for (const test::HeaderPairs& headers : {test::HeaderPairs{{"Retry-After", "60"}},
                                           test::HeaderPairs{{"x-ratelimit-reset", ""}, {"retry-after", " 60 "}}}) {
    answer_next(429, "", headers);
    const auto before = static_cast<std::int64_t>(std::time(nullptr));
    ApiResult<Json> result = call_graphql();
    const auto after = static_cast<std::int64_t>(std::time(nullptr));
    ASSERT_FALSE(result.ok());
    ASSERT_TRUE(result.error().reset.has_value());
    const std::int64_t reset = std::stoll(*result.error().reset);
    EXPECT_GE(reset, before + 60);
    EXPECT_LE(reset, after + 60);
  }
}

struct BodyCase {
  std::string body;
  std::optional<Json> data; // success with this data, or else the failure below
  std::string message;
  bool rate_limited = false;
  bool transient = false;
};

TEST_F(TransportTest, GraphqlAnswersAreClassified) {
  const std::vector<BodyCase> cases = {
      {R"({"data":{"viewer":{"login":"x"}},"errors":[{"message":"partial"}]})", Json{{"viewer", {{"login", "x"}}}}, ""},
      {R"({})", Json::object(), ""},
      {R"({"data":null})", Json::object(), ""},
      {R"({"data":{},"errors":[]})", Json::object(), ""},
      {R"({"data":null,"errors":"not a list"})", Json::object(), ""},
      {R"({"data":null,"errors":[{"type":"RATE_LIMITED","message":"API rate limit exceeded for user ID 1."}]})",
       std::nullopt, "GraphQL: API rate limit exceeded for user ID 1.", true, false},
      {R"({"errors":[{"type":"RATE_LIMITED","message":"Budget spent"}]})", std::nullopt, "GraphQL: Budget spent", true,
       false},
      {R"({"errors":[{"message":"Something went wrong while executing your query."},{"message":5},{"x":1}]})",
       std::nullopt, "GraphQL: Something went wrong while executing your query.; ?; ?", false, true},
      {R"({"data":false,"errors":[{"message":"Timeout on validation"}]})", std::nullopt,
       "GraphQL: Timeout on validation", false, true},
      {R"({"data":0,"errors":[{"message":"secondary Rate Limit hit"}]})", std::nullopt,
       "GraphQL: secondary Rate Limit hit", true, false},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.body);
    answer_next(200, c.body);
    ApiResult<Json> result = call_graphql();
    if (c.data) {
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(*result, *c.data);
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(result.error().rate_limited, c.rate_limited);
    EXPECT_EQ(result.error().transient, c.transient);
    EXPECT_FALSE(result.error().reset.has_value());
  }
}

TEST_F(TransportTest, NetworkFailuresAreTransientForGraphqlOnly) {
  for (FailRule::Kind kind : {FailRule::Kind::malformed, FailRule::Kind::drop}) {
    fake.fail(FailRule{.kind = kind});
    ApiResult<Json> graph = call_graphql();
    ApiResult<Json> rest = call_rest();
    fake.clear_failures();
    ASSERT_FALSE(graph.ok());
    ASSERT_FALSE(rest.ok());
    EXPECT_TRUE(graph.error().message.starts_with("network: ")) << graph.error().message;
    EXPECT_TRUE(rest.error().message.starts_with("network: ")) << rest.error().message;
    EXPECT_GT(graph.error().message.size(), 9u);
    EXPECT_TRUE(graph.error().transient);
    EXPECT_FALSE(rest.error().transient);
    EXPECT_FALSE(graph.error().rate_limited || rest.error().rate_limited);
    EXPECT_FALSE(graph.error().reset || rest.error().reset);
  }
}

TEST(ApiBase, ComesFromTheEnvironmentWithoutTrailingSlash) {
  {
    test::ScopedEnv env("VANTLE_API_URL", std::nullopt);
    EXPECT_EQ(api_base(), "https://api.github.com");
  }
  {
    test::ScopedEnv env("VANTLE_API_URL", "");
    EXPECT_EQ(api_base(), "https://api.github.com");
  }
  {
    test::ScopedEnv env("VANTLE_API_URL", "http://127.0.0.1:8080/");
    EXPECT_EQ(api_base(), "http://127.0.0.1:8080");
  }
  {
    test::ScopedEnv env("VANTLE_API_URL", "https://ghe.example.com/api\xff");
    EXPECT_EQ(api_base(), "https://api.github.com");
  }
}

} // namespace
} // namespace vantle
