// The token from `gh auth token`, with a fake gh on PATH.
#include "github/token.h"

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "github/github_client.h"
#include "support/temp.h"

namespace vantle {
namespace {

std::string path_with_fake_gh() {
  const char* path = std::getenv("PATH");
  std::string result = VANTLE_FAKE_GH_DIR;
  result += ':';
  result += path != nullptr ? path : "/usr/bin:/bin";
  return result;
}

class TokenTest : public ::testing::Test {
protected:
  test::ScopedEnv path{"PATH", path_with_fake_gh()};
  test::ScopedEnv mode{"FAKE_GH_MODE", std::nullopt};
  test::ScopedEnv token{"FAKE_GH_TOKEN", std::nullopt};
};

TEST_F(TokenTest, ReturnsTheOutputTrimmed) {
  EXPECT_EQ(gh_token().value(), "test-token");
  test::ScopedEnv padded("FAKE_GH_TOKEN", " \t\n gho_abc123 \n\n\u00a0");
  EXPECT_EQ(gh_token().value(), "gho_abc123");
}

TEST_F(TokenTest, EmptyOutputWithStatusZeroMeansNoLogin) {
  test::ScopedEnv set("FAKE_GH_MODE", "newline");
  ApiResult<std::string> result = gh_token();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "no GitHub token: run `gh auth login`");
  EXPECT_FALSE(result.error().transient);
  EXPECT_FALSE(result.error().rate_limited);
}

// Whatever a failing gh prints is never taken for a token; its words are
// quoted, except a line that looks like a token.
TEST_F(TokenTest, ANonZeroExitStatusIsAFailure) {
  const struct {
    const char* mode;
    const char* message;
  } cases[] = {
      {"fail", "gh auth token failed: gh: not logged in to any hosts (run `gh auth login`)"},
      {"fail-stdout", "gh auth token failed: error: not logged in (run `gh auth login`)"},
      {"leak", "gh auth token failed: exit status 4 (run `gh auth login`)"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv set("FAKE_GH_MODE", c.mode);
    ApiResult<std::string> result = gh_token();
    ASSERT_FALSE(result.ok()) << c.mode;
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_FALSE(result.error().transient) << c.mode;
    EXPECT_FALSE(result.error().rate_limited) << c.mode;
  }
}

TEST_F(TokenTest, AHangingGhIsKilledAtTheLimit) {
  test::ScopedEnv set("FAKE_GH_MODE", "hang");
  const auto start = std::chrono::steady_clock::now();
  ApiResult<std::string> result = gh_token("github.com", 1);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "`gh auth token` took longer than 1s");
  EXPECT_TRUE(result.error().transient);
  EXPECT_FALSE(result.error().rate_limited);
  EXPECT_LT(elapsed, std::chrono::seconds(30)); // the fake gh sleeps an hour
}

TEST_F(TokenTest, AnAbsentGhCannotRun) {
  test::TempDir empty;
  test::ScopedEnv bare("PATH", empty.path().string());
  ApiResult<std::string> result = gh_token();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message,
            "cannot run gh: No such file or directory: install GitHub's command-line client and run `gh auth login`");
  EXPECT_FALSE(result.error().transient);
}

TEST_F(TokenTest, TheClientAsksGhEveryTime) {
  Config config;
  std::vector<HostClient> clients = make_github_clients(config);
  ASSERT_EQ(clients.size(), 1u);
  test::ScopedEnv first("FAKE_GH_TOKEN", "one");
  EXPECT_EQ(clients[0].client->token().value(), "one");
  test::ScopedEnv second("FAKE_GH_TOKEN", "two");
  EXPECT_EQ(clients[0].client->token().value(), "two");
}

// Every host's token comes from `gh auth token --hostname HOST`, github.com
// included: without the flag gh answers for its own default host.
TEST_F(TokenTest, EachHostAsksGhForItsOwnToken) {
  test::TempDir dir;
  const std::string log = (dir.path() / "gh-args").string();
  test::ScopedEnv args("FAKE_GH_ARGS_LOG", log);
  Config config;
  config.hosts = {"github.com", "ghe.example.com"};
  std::vector<HostClient> clients = make_github_clients(config);
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0].host, "github.com");
  EXPECT_EQ(clients[0].client->token().value(), "test-token");
  EXPECT_EQ(clients[1].host, "ghe.example.com");
  EXPECT_EQ(clients[1].client->token().value(), "test-token-for-ghe.example.com");
  EXPECT_EQ(test::read_file(log), "auth token --hostname github.com\nauth token --hostname ghe.example.com\n");
}

TEST_F(TokenTest, AnotherHostsFailuresNameIt) {
  {
    test::ScopedEnv set("FAKE_GH_MODE", "fail");
    ApiResult<std::string> result = gh_token("ghe.example.com");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "gh auth token --hostname ghe.example.com failed: gh: not logged in to any "
                                      "hosts (run `gh auth login --hostname ghe.example.com`)");
  }
  {
    test::ScopedEnv set("FAKE_GH_MODE", "newline");
    ApiResult<std::string> result = gh_token("ghe.example.com");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message,
              "no GitHub token for ghe.example.com: run `gh auth login --hostname ghe.example.com`");
  }
}

} // namespace
} // namespace vantle
