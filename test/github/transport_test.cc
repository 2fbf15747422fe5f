// graphql and rest_get over the real HTTP stack, against the fake GitHub.
#include "github/transport.h"

#include <chrono>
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
  ApiResult<Json> call_graphql() {
    return graphql(transport, fake.base_url() + "/graphql", "query { viewer { login } }", Json::object(), "tok");
  }
  ApiResult<Json> call_rest() {
    return rest_get(transport, fake.base_url() + "/repos/acme/web/compare/a...b", "tok", "compare");
  }

  void answer_next(int status, std::string body, test::HeaderPairs headers = {}) {
    fake.fail(FailRule{.kind = FailRule::Kind::status,
                       .times = 1,
                       .status = status,
                       .headers = std::move(headers),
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
    if (lower == "authorization" || lower == "user-agent" || lower == "accept" || lower == "content-type" ||
        lower == "x-github-api-version") {
      names.push_back(lower);
    }
  }
  return names;
}

TEST_F(TransportTest, GraphqlPostsQueryAndVariablesWithHeadersInOrder) {
  const std::string query = "query($q: String!) { rateLimit { cost } }";
  ASSERT_TRUE(graphql(transport, fake.base_url() + "/graphql", query, Json{{"q", "is:pr"}}, "gho_secret").ok());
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
  EXPECT_EQ(our_headers(requests[0]),
            (std::vector<std::string>{"authorization", "user-agent", "accept", "x-github-api-version"}));
  EXPECT_EQ(requests[0].header("X-GitHub-Api-Version"), "2022-11-28");
}

// What a failure's reset should be: none, this text, or the time of the
// answer plus these seconds.
struct ResetIs {
  std::optional<std::string> text{};
  std::optional<std::int64_t> in{};
};
const ResetIs k_no_reset{};
ResetIs reset_text(std::string text) { return {std::move(text), std::nullopt}; }
ResetIs reset_in(std::int64_t seconds) { return {std::nullopt, seconds}; }

void expect_reset(const ApiError& error, const ResetIs& expected, std::int64_t before, std::int64_t after) {
  if (expected.in) {
    ASSERT_TRUE(error.reset.has_value());
    const std::int64_t reset = std::stoll(*error.reset);
    EXPECT_GE(reset, before + *expected.in);
    EXPECT_LE(reset, after + *expected.in);
  } else {
    EXPECT_EQ(error.reset, expected.text);
  }
}

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

struct HttpCase {
  bool is_graphql;
  int status;
  std::string body;
  test::HeaderPairs headers;
  std::string message;
  bool rate_limited;
  bool transient;
  ResetIs reset;
};

const std::string k_refused = "GitHub refused the token (HTTP 401): run `gh auth login` (or `gh auth refresh`)";

// GitHub sends its hourly budget headers on every answer, failures included.
const test::HeaderPairs k_budget_left = {{"x-ratelimit-remaining", "4321"}, {"x-ratelimit-reset", "1767225600"}};
const test::HeaderPairs k_budget_spent = {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1767225600"}};

TEST_F(TransportTest, HttpFailuresAreClassified) {
  const std::vector<HttpCase> cases = {
      {true, 403, "API rate limit exceeded for user", k_budget_spent, "HTTP 403: API rate limit exceeded for user",
       true, false, reset_text("1767225600")},
      {true, 403, "You have exceeded a secondary RATE Limit", k_budget_left,
       "HTTP 403: You have exceeded a secondary RATE Limit", true, false, reset_in(60)},
      {true, 403, "Resource not accessible by integration", k_budget_left,
       "HTTP 403: Resource not accessible by integration", false, false, k_no_reset},
      {true, 429, "slow down", {}, "HTTP 429: slow down", true, false, reset_in(60)},
      {true, 502, "Bad Gateway", k_budget_spent, "HTTP 502: Bad Gateway", false, true, k_no_reset},
      {true, 500, "", {}, "HTTP 500: ", false, true, k_no_reset},
      {true, 401, "Bad credentials", {}, k_refused, false, false, k_no_reset},
      {true, 401, "API rate limit exceeded", {{"retry-after", "60"}}, k_refused, false, false, k_no_reset},
      {false, 401, R"({"message":"Bad credentials"})", {}, k_refused, false, false, k_no_reset},
      {false, 502, "Bad Gateway", {}, "compare HTTP 502: Bad Gateway", false, false, k_no_reset},
      {false,
       403,
       "API Rate Limit exceeded",
       {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1767225600"}},
       "compare HTTP 403: API Rate Limit exceeded",
       true,
       false,
       reset_text("1767225600")},
      {false, 429, "", k_budget_left, "compare HTTP 429: ", true, false, reset_in(60)},
      {false,
       404,
       R"({"message":"Not Found"})",
       {},
       R"(compare HTTP 404: {"message":"Not Found"})",
       false,
       false,
       k_no_reset},
      {false, 302, "", {{"Location", "https://example.com/elsewhere"}}, "compare HTTP 302: ", false, false, k_no_reset},
  };
  for (const HttpCase& c : cases) {
    SCOPED_TRACE(c.message);
    answer_next(c.status, c.body, c.headers);
    const std::int64_t before = unix_now();
    ApiResult<Json> result = c.is_graphql ? call_graphql() : call_rest();
    const std::int64_t after = unix_now();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(result.error().rate_limited, c.rate_limited);
    EXPECT_EQ(result.error().transient, c.transient);
    expect_reset(result.error(), c.reset, before, after);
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

struct SecondaryCase {
  std::string name;
  int status;
  test::HeaderPairs headers;
  ResetIs reset;
};

// A secondary rate limit refuses a request while the hourly budget is far
// from spent: the wait is retry-after, or a minute, never the hourly reset.
TEST_F(TransportTest, RateLimitsWaitAsGitHubDocumentsForGraphqlAndRest) {
  const std::string rate_limited_body =
      R"({"data":null,"errors":[{"type":"RATE_LIMITED","message":"API rate limit exceeded"}]})";
  const std::vector<SecondaryCase> cases = {
      {"retry-after with budget left",
       403,
       {{"x-ratelimit-remaining", "4321"}, {"x-ratelimit-reset", "4102444800"}, {"Retry-After", "60"}},
       reset_in(60)},
      {"retry-after after an empty reset", 429, {{"x-ratelimit-reset", ""}, {"retry-after", " 60 "}}, reset_in(60)},
      {"budget left, no retry-after",
       403,
       {{"x-ratelimit-remaining", "17"}, {"x-ratelimit-reset", "4102444800"}},
       reset_in(60)},
      {"budget spent",
       403,
       {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "4102444800"}},
       reset_text("4102444800")},
      {"no headers", 429, {}, reset_in(60)},
      {"200 RATE_LIMITED, budget spent",
       200,
       {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "4102444800"}},
       reset_text("4102444800")},
      {"200 RATE_LIMITED, retry-after",
       200,
       {{"retry-after", "120"}, {"x-ratelimit-reset", "4102444800"}},
       reset_in(120)},
      {"200 RATE_LIMITED, no headers", 200, {}, reset_in(60)},
  };
  for (const SecondaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool is_graphql : {true, false}) {
      if (c.status == 200 && !is_graphql) {
        continue; // REST has no 200 refusal
      }
      answer_next(c.status, c.status == 200 ? rate_limited_body : "You have exceeded a secondary rate limit",
                  c.headers);
      const std::int64_t before = unix_now();
      ApiResult<Json> result = is_graphql ? call_graphql() : call_rest();
      const std::int64_t after = unix_now();
      ASSERT_FALSE(result.ok());
      EXPECT_TRUE(result.error().rate_limited) << result.error().message;
      expect_reset(result.error(), c.reset, before, after);
    }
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
    // Only a rate limit says when to try again (a minute: no headers here).
    EXPECT_EQ(result.error().reset.has_value(), c.rate_limited);
  }
}

// An answer is read once, by the strict reader: ten million "[" fail at the
// depth limit, and of rateLimit only what the daemon reads goes on.
TEST_F(TransportTest, HostileAnswersAreReadOnceAndKeptSmall) {
  answer_next(200, std::string(10'000'000, '['));
  const auto start = std::chrono::steady_clock::now();
  ApiResult<Json> deep = call_graphql();
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message, "network: invalid JSON at byte 513: nested deeper than 512 levels");
  EXPECT_TRUE(deep.error().transient);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)); // only a hang fails here

  std::string nested = "1";
  for (int i = 0; i < 500; ++i) {
    nested = "[" + nested + "]";
  }
  answer_next(200, R"({"data":{"rateLimit":{"cost":1,"remaining":9,"resetAt":"2026-12-16T09:46:00Z","x":)" + nested +
                       R"(},"viewer":{"login":"x"}}})");
  ApiResult<Json> kept = call_graphql();
  ASSERT_TRUE(kept.ok()) << kept.error().message;
  EXPECT_EQ(*kept, (Json{{"rateLimit", {{"cost", 1}, {"remaining", 9}, {"resetAt", "2026-12-16T09:46:00Z"}}},
                         {"viewer", {{"login", "x"}}}}));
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

// Each host's REST base and GraphQL URL, as GitHub documents them: the
// public API, Enterprise Cloud with data residency (api.SUBDOMAIN.ghe.com)
// and Enterprise Server (/api/v3 and /api/graphql on the host itself). The
// test override takes the place of the scheme and authority only.
TEST(ApiEndpoints, EachHostHasItsLayoutAndTheOverrideKeepsIt) {
  struct Case {
    std::optional<std::string> env;
    std::string host;
    std::string rest;
    std::string graphql;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "github.com", "https://api.github.com", "https://api.github.com/graphql"},
      {"", "github.com", "https://api.github.com", "https://api.github.com/graphql"},
      {std::nullopt, "ghe.example.com", "https://ghe.example.com/api/v3", "https://ghe.example.com/api/graphql"},
      {std::nullopt, "ghe.example.com:8443", "https://ghe.example.com:8443/api/v3",
       "https://ghe.example.com:8443/api/graphql"},
      {std::nullopt, "octo.ghe.com", "https://api.octo.ghe.com", "https://api.octo.ghe.com/graphql"},
      {"http://127.0.0.1:8080/", "github.com", "http://127.0.0.1:8080", "http://127.0.0.1:8080/graphql"},
      {"http://127.0.0.1:8080", "ghe.example.com", "http://127.0.0.1:8080/api/v3", "http://127.0.0.1:8080/api/graphql"},
      {"http://127.0.0.1:8080", "octo.ghe.com", "http://127.0.0.1:8080", "http://127.0.0.1:8080/graphql"},
      {"https://ghe.example.com/api\xff", "github.com", "https://api.github.com", "https://api.github.com/graphql"},
  };
  for (const Case& c : cases) {
    test::ScopedEnv env("VANTLE_API_URL", c.env);
    const ApiEndpoints endpoints = api_endpoints(c.host);
    EXPECT_EQ(endpoints.rest, c.rest) << c.host << " " << c.env.value_or("(unset)");
    EXPECT_EQ(endpoints.graphql, c.graphql) << c.host << " " << c.env.value_or("(unset)");
  }
}

} // namespace
} // namespace vantle
