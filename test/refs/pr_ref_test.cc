#include "refs/pr_ref.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/expect_parsed.h"
#include "support/git.h"
#include "support/temp.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

const std::string k_checkout = "/checkout";

// A resolver whose only checkout is /checkout (Acme/Web) and which records
// every directory it is asked about.
struct FakeResolver {
  std::vector<std::string> asked;
  RefResolver resolver;

  explicit FakeResolver(std::string dir) {
    resolver.dir = std::move(dir);
    resolver.detect = [this](const std::string& d) -> std::optional<RepoName> {
      asked.push_back(d);
      if (d == k_checkout) {
        return RepoName{"Acme", "Web"};
      }
      return std::nullopt;
    };
    resolver.aliases = {{"web", "acme/web-app"},    {"my web", "acme/spaced"}, {"svc", "API"},
                        {"ghost", "nowhere"},       {"up", "Acme/Web-App"},    {"école", "fr/ecole"},
                        {"cafe\xcc\x81", "fr/cafe"}};
    resolver.repos = {{"api", "acme/API"}, {"web", "other/web"}};
  }
};

std::string cannot_read(const std::string& t) {
  return "cannot read '" + t + "' as a pull request (try a URL or owner/repo#N)";
}
std::string bare(const std::string& t) {
  return "'" + t + "' is a bare number but the current directory is not a GitHub checkout";
}
std::string unknown(const std::string& nick) {
  return "unknown repo nickname '" + nick + "': add it to [aliases] in the vantle config";
}

struct Case {
  std::string text;
  std::string dir;
  std::optional<PrRef> ref;
  std::string error;
};

TEST(PrRef, ParsesEveryForm) {
  const std::vector<Case> cases = {
      // URL form: anywhere in the text, scheme and host prefixes, trailing paths and fragments ignored.
      {"  https://github.com/acme/web/pull/12/files  ", "/x", PrRef{"acme", "web", 12}, ""},
      {"see github.com/acme/web/pull/12#issuecomment-9 and more words", "/x", PrRef{"acme", "web", 12}, ""},
      {"https://www.github.com/Acme/web.js/pull/007", "/x", PrRef{"Acme", "web.js", 7}, ""},
      {"https://github.com/acme/web/pull/\xd9\xa1\xd9\xa2", "/x", std::nullopt,
       cannot_read("https://github.com/acme/web/pull/\xd9\xa1\xd9\xa2")},
      {"https://github.com/acme/web/pull/99999999999999999999", "/x", std::nullopt,
       cannot_read("https://github.com/acme/web/pull/99999999999999999999")},
      {"https://gitlab.com/acme/web/pull/12", "/x", std::nullopt, cannot_read("https://gitlab.com/acme/web/pull/12")},
      {"https://githubXcom/acme/web/pull/12", "/x", std::nullopt, cannot_read("https://githubXcom/acme/web/pull/12")},
      // Full form.
      {"acme/web#12", "/x", PrRef{"acme", "web", 12}, ""},
      {"\xe3\x80\x80"
       "acme/web#12\xc2\xa0\n",
       "/x", PrRef{"acme", "web", 12}, ""},
      {"acme/web #12", "/x", std::nullopt, cannot_read("acme/web #12")},
      {"acme/web#0", "/x", PrRef{"acme", "web", 0}, ""},
      {"acme/web#0018446744073709551615", "/x", PrRef{"acme", "web", 18446744073709551615u}, ""},
      {"acme/web#18446744073709551616", "/x", std::nullopt, cannot_read("acme/web#18446744073709551616")},
      {"acme/web#\xd9\xa1\xd9\xa2", "/x", std::nullopt, cannot_read("acme/web#\xd9\xa1\xd9\xa2")},
      {"acme/web#\xef\xbc\x91\xef\xbc\x92", "/x", std::nullopt, cannot_read("acme/web#\xef\xbc\x91\xef\xbc\x92")},
      {"acme/web#12x", "/x", std::nullopt, cannot_read("acme/web#12x")},
      // Bare numbers: the checkout's repository, or the bare-number message.
      {"#12", k_checkout, PrRef{"Acme", "Web", 12}, ""},
      {" 12 ", k_checkout, PrRef{"Acme", "Web", 12}, ""},
      {"#12", "/x", std::nullopt, bare("#12")},
      {"12", "/x", std::nullopt, bare("12")},
      {"#18446744073709551616", k_checkout, std::nullopt, cannot_read("#18446744073709551616")},
      {"\xd9\xa3", k_checkout, std::nullopt, cannot_read("\xd9\xa3")},
      // Nicknames: aliases, aliases to repository names, repository names.
      {"Web # 12", "/x", PrRef{"acme", "web-app", 12}, ""},
      {"my web#4", "/x", PrRef{"acme", "spaced", 4}, ""},
      {"API#3", "/x", PrRef{"acme", "API", 3}, ""},
      {"svc #3", "/x", PrRef{"acme", "API", 3}, ""},
      {"up#1", "/x", PrRef{"Acme", "Web-App", 1}, ""},
      {"\xc3\x89"
       "COLE#5",
       "/x", PrRef{"fr", "ecole", 5}, ""},
      {"cafe\xcc\x81#6", "/x", PrRef{"fr", "cafe", 6}, ""},
      {"ghost#1", "/x", std::nullopt, unknown("ghost")},
      {"Nope # 12", "/x", std::nullopt, unknown("Nope")},
      {"Nope#18446744073709551616", "/x", std::nullopt, unknown("Nope")},
      {"web#18446744073709551616", "/x", std::nullopt, cannot_read("web#18446744073709551616")},
      // Nothing matches.
      {"", "/x", std::nullopt, cannot_read("")},
      {"#", "/x", std::nullopt, cannot_read("#")},
      {"a/b/c#1", "/x", std::nullopt, cannot_read("a/b/c#1")},
      {"a.b/c_d-e#7", "/x", PrRef{"a.b", "c_d-e", 7}, ""},
      {"acme//web#1", "/x", std::nullopt, cannot_read("acme//web#1")},
      {"/web#1", "/x", std::nullopt, cannot_read("/web#1")},
      {"acme/#1", "/x", std::nullopt, cannot_read("acme/#1")},
      {"acme/web##1", "/x", std::nullopt, cannot_read("acme/web##1")},
      {"web#", "/x", std::nullopt, cannot_read("web#")},
  };
  for (const Case& c : cases) {
    FakeResolver fake(c.dir);
    expect_parsed(parse_pr_ref(fake.resolver, c.text), c);
  }
}

TEST(PrRef, OnlyBareNumbersLookForTheCheckout) {
  for (const std::string text : {"acme/web#1", "https://github.com/a/b/pull/2", "web#3", "Nope#4", "\xd9\xa3"}) {
    FakeResolver fake(k_checkout);
    (void)parse_pr_ref(fake.resolver, text);
    EXPECT_TRUE(fake.asked.empty()) << text;
  }
  FakeResolver fake(k_checkout);
  ASSERT_TRUE(parse_pr_ref(fake.resolver, "#5"));
  EXPECT_EQ(fake.asked, std::vector<std::string>{k_checkout});
}

TEST(PrRef, DaemonResolverReadsOnlyFullReferences) {
  const RefResolver daemon = daemon_resolver();
  EXPECT_EQ(parse_pr_ref(daemon, "12").error(), bare("12"));
  EXPECT_EQ(parse_pr_ref(daemon, "web#12").error(), unknown("web"));
  Result<PrRef> full = parse_pr_ref(daemon, "acme/web#12");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (PrRef{"acme", "web", 12}));
  Result<PrRef> url = parse_pr_ref(daemon, "https://github.com/acme/web/pull/12");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, (PrRef{"acme", "web", 12}));
}

// A resolver for users of an enterprise host: /ghe is a checkout of
// Acme/Web there; aliases and listed repositories name hosts or not (the
// repository list spells github.com out when it is not the default host).
RefResolver hosts_resolver(std::vector<std::string> hosts, std::string dir = "/x") {
  RefResolver resolver;
  resolver.dir = std::move(dir);
  resolver.detect = [](const std::string& d) -> std::optional<RepoName> {
    if (d == "/ghe") {
      return RepoName{"Acme", "Web", "ghe.example.com"};
    }
    return std::nullopt;
  };
  resolver.aliases = {{"web", "ghe.example.com/acme/web-app"},
                      {"site", "github.com/acme/site"},
                      {"plain", "acme/plain"},
                      {"far", "Far.Example.org/acme/x"},
                      {"deep", "acme/web/extra"}};
  resolver.repos = {{"api", "ghe.example.com/acme/API"}, {"tools", "github.com/acme/Tools"}};
  resolver.default_host = ref_host(hosts.front());
  resolver.hosts = std::move(hosts);
  return resolver;
}

std::string unknown_host(const std::string& host) {
  return "unknown GitHub host '" + host + "': add it to the host list in the vantle config";
}

TEST(PrRef, ReadsReferencesOnEveryConfiguredHost) {
  const std::vector<std::string> ghe_first = {"ghe.example.com", "github.com"};
  const std::vector<std::string> ghe_only = {"ghe.example.com"};
  const std::vector<std::string> github_only = {"github.com"};
  const std::vector<std::string> with_port = {"ghe.example.com:8443"};
  const std::string ghe = "ghe.example.com";
  const struct {
    std::vector<std::string> hosts;
    std::string text;
    std::string dir;
    std::optional<PrRef> ref;
    std::string error;
  } cases[] = {
      // URLs on any configured host, in any case; never inside a longer host name.
      {ghe_first, "https://ghe.example.com/acme/web/pull/12/files", "/x", PrRef{"acme", "web", 12, ghe}, ""},
      {ghe_first, "see https://GHE.Example.COM/acme/web/pull/12#x", "/x", PrRef{"acme", "web", 12, ghe}, ""},
      {ghe_first, "https://github.com/acme/web/pull/12", "/x", PrRef{"acme", "web", 12}, ""},
      {ghe_first, "https://myghe.example.com/acme/web/pull/12", "/x", std::nullopt,
       cannot_read("https://myghe.example.com/acme/web/pull/12")},
      {ghe_only, "https://github.com/acme/web/pull/12", "/x", std::nullopt,
       cannot_read("https://github.com/acme/web/pull/12")},
      {github_only, "https://ghe.example.com/acme/web/pull/12", "/x", std::nullopt,
       cannot_read("https://ghe.example.com/acme/web/pull/12")},
      {with_port, "https://ghe.example.com:8443/acme/web/pull/3", "/x", PrRef{"acme", "web", 3, ghe + ":8443"}, ""},
      // Full forms: without a prefix on the first host, with one on the host it names.
      {ghe_first, "acme/web#12", "/x", PrRef{"acme", "web", 12, ghe}, ""},
      {github_only, "acme/web#12", "/x", PrRef{"acme", "web", 12}, ""},
      {ghe_first, "GHE.example.com/acme/web#12", "/x", PrRef{"acme", "web", 12, ghe}, ""},
      {ghe_first, "github.com/acme/web#12", "/x", PrRef{"acme", "web", 12}, ""},
      {with_port, "ghe.example.com:8443/acme/web#3", "/x", PrRef{"acme", "web", 3, ghe + ":8443"}, ""},
      {ghe_first, "Other.Example.org/acme/web#12", "/x", std::nullopt, unknown_host("other.example.org")},
      {ghe_only, "github.com/acme/web#12", "/x", std::nullopt, unknown_host("github.com")},
      {github_only, "ghe.example.com/acme/web#12", "/x", std::nullopt, unknown_host(ghe)},
      {ghe_first, "ghe.example.com:8443/acme/web#12", "/x", std::nullopt, unknown_host(ghe + ":8443")},
      {ghe_first, "acme/web/app#12", "/x", std::nullopt, cannot_read("acme/web/app#12")}, // an owner, not a host
      {ghe_first, "ghe.example.com/acme/web#18446744073709551616", "/x", std::nullopt,
       cannot_read("ghe.example.com/acme/web#18446744073709551616")},
      // Bare numbers in a checkout of the enterprise host.
      {ghe_first, "#12", "/ghe", PrRef{"Acme", "Web", 12, ghe}, ""},
      {ghe_first, "12", "/x", std::nullopt, bare("12")},
      // Nicknames: a host the alias or the list names, else the first host.
      {ghe_first, "web#3", "/x", PrRef{"acme", "web-app", 3, ghe}, ""},
      {github_only, "Site #3", "/x", PrRef{"acme", "site", 3}, ""},
      {ghe_first, "site#3", "/x", PrRef{"acme", "site", 3}, ""},
      {ghe_first, "plain#3", "/x", PrRef{"acme", "plain", 3, ghe}, ""},
      {github_only, "plain#3", "/x", PrRef{"acme", "plain", 3}, ""},
      {ghe_first, "deep#3", "/x", PrRef{"acme", "web/extra", 3, ghe}, ""},
      {ghe_first, "far#3", "/x", std::nullopt, unknown_host("far.example.org")},
      {github_only, "web#3", "/x", std::nullopt, unknown_host(ghe)},
      {ghe_first, "API#3", "/x", PrRef{"acme", "API", 3, ghe}, ""},
      {ghe_first, "tools#3", "/x", PrRef{"acme", "Tools", 3}, ""},
  };
  for (const auto& c : cases) {
    const std::string label = c.hosts.front() + " " + c.text;
    Result<PrRef> got = parse_pr_ref(hosts_resolver(c.hosts, c.dir), c.text);
    if (c.ref) {
      ASSERT_TRUE(got) << label << ": " << got.error();
      EXPECT_EQ(*got, *c.ref) << label;
    } else {
      ASSERT_FALSE(got) << label << " parsed as " << got->text();
      EXPECT_EQ(got.error(), c.error) << label;
    }
  }
}

// The daemon re-reads watch-list keys and records' refs, which name every
// host but github.com; a key of a host no longer configured is refused.
TEST(PrRef, DaemonResolverReadsTheKeysOfEveryHost) {
  const PrRef on_github{"acme", "web", 12};
  const PrRef on_ghe{"acme", "web", 12, "ghe.example.com"};
  EXPECT_EQ(on_ghe.text(), "ghe.example.com/acme/web#12");
  const RefResolver both = daemon_resolver({"github.com", "ghe.example.com"});
  const RefResolver ghe_first = daemon_resolver({"ghe.example.com", "github.com"});
  for (const PrRef& ref : {on_github, on_ghe}) {
    for (const RefResolver* daemon : {&both, &ghe_first}) {
      Result<PrRef> got = parse_pr_ref(*daemon, ref.text());
      ASSERT_TRUE(got) << ref.text() << ": " << got.error();
      EXPECT_EQ(*got, ref);
    }
  }
  EXPECT_EQ(parse_pr_ref(daemon_resolver(), on_ghe.text()).error(), unknown_host("ghe.example.com"));
  EXPECT_EQ(parse_pr_ref(daemon_resolver({"ghe.example.com"}), on_github.text()).error(), unknown_host("github.com"));
  EXPECT_EQ(parse_pr_ref(both, "12").error(), bare("12"));
}

TEST(PrRef, ResolvesNicknames) {
  FakeResolver fake("/x");
  EXPECT_EQ(resolve_nickname(fake.resolver, " WEB "), "acme/web-app"); // alias before repository
  EXPECT_EQ(resolve_nickname(fake.resolver, "Api"), "acme/API");
  EXPECT_EQ(resolve_nickname(fake.resolver, "svc"), "acme/API");
  EXPECT_EQ(resolve_nickname(fake.resolver, "ghost"), std::nullopt);
  EXPECT_EQ(resolve_nickname(fake.resolver, "nothing"), std::nullopt);
  FakeResolver no_alias("/x");
  no_alias.resolver.aliases.clear();
  EXPECT_EQ(resolve_nickname(no_alias.resolver, "Web"), "other/web");
}

class Detect : public ::testing::Test {
protected:
  test::TestHome home;
  fs::path root = home.root() / "clones";
};

TEST_F(Detect, ReadsGitHubRemotesOnly) {
  const std::vector<std::pair<std::string, std::optional<RepoName>>> remotes = {
      {"git@github.com:Acme/Web.git", RepoName{"Acme", "Web"}},
      {"https://github.com/acme/web.git/", RepoName{"acme", "web"}},
      {"https://github.com/acme/web", RepoName{"acme", "web"}},
      {"https://github.com/acme/web/", RepoName{"acme", "web"}},
      {"ssh://git@github.com/acme/my.repo.git", RepoName{"acme", "my.repo"}},
      {"https://gitlab.com/acme/web.git/", std::nullopt},
      {"git@bitbucket.org:acme/web.git", std::nullopt},
      {"", std::nullopt}, // no origin
  };
  int n = 0;
  for (const auto& [remote, expected] : remotes) {
    const fs::path dir = root / std::to_string(n++);
    test::make_checkout(dir, remote);
    EXPECT_EQ(detect_repo(dir.string()), expected) << remote;
  }
  fs::create_directories(root / "plain");
  EXPECT_EQ(detect_repo((root / "plain").string()), std::nullopt);
  EXPECT_EQ(detect_repo((root / "missing").string()), std::nullopt);
}

TEST_F(Detect, ReadsRemotesOnEveryConfiguredHost) {
  const std::vector<std::string> hosts = {"github.com", "ghe.example.com", "git.corp.example:8443"};
  const std::string ghe = "ghe.example.com";
  const std::string corp = "git.corp.example:8443";
  const std::vector<std::pair<std::string, std::optional<RepoName>>> remotes = {
      {"git@ghe.example.com:Acme/Web.git", RepoName{"Acme", "Web", ghe}},
      {"https://ghe.example.com/acme/web.git/", RepoName{"acme", "web", ghe}},
      {"https://token@GHE.Example.com/acme/web", RepoName{"acme", "web", ghe}},
      {"ssh://git@ghe.example.com:7999/acme/my.repo.git", RepoName{"acme", "my.repo", ghe}},
      {"ssh://ghe.example.com/acme/web", RepoName{"acme", "web", ghe}},
      {"git@github.com:acme/web.git", RepoName{"acme", "web"}},
      // A configured port is the web one; a remote on another port is still that host.
      {"https://git.corp.example:8443/acme/web.git", RepoName{"acme", "web", corp}},
      {"ssh://git@git.corp.example:22/acme/web.git", RepoName{"acme", "web", corp}},
      {"git@git.corp.example:acme/web.git", RepoName{"acme", "web", corp}},
      // Other hosts, and names that only contain or begin with a configured one.
      {"git@myghe.example.com:acme/web.git", std::nullopt},
      {"git@ghe.example.com.evil.example:acme/web.git", std::nullopt},
      {"https://other.example.org/acme/web.git", std::nullopt},
      {"ssh://git@ghe.example.com:port/acme/web.git", std::nullopt},
  };
  test::FakeGit git("printf '%s\\n' \"$VANTLE_TEST_REMOTE\"");
  test::ScopedEnv path("PATH", git.path_value());
  for (const auto& [remote, expected] : remotes) {
    test::ScopedEnv origin("VANTLE_TEST_REMOTE", remote);
    EXPECT_EQ(detect_repo("/anywhere", hosts), expected) << remote;
  }
  // github.com alone, as before any host was configured.
  test::ScopedEnv origin("VANTLE_TEST_REMOTE", "git@ghe.example.com:acme/web.git");
  EXPECT_EQ(detect_repo("/anywhere"), std::nullopt);
}

TEST_F(Detect, BareNumbersUseTheCheckoutOfTheDirectory) {
  const fs::path checkout = root / "web";
  test::make_checkout(checkout, "git@github.com:Acme/Web.git");
  fs::create_directories(root / "elsewhere");

  RefResolver resolver;
  resolver.detect = [](const std::string& dir) { return detect_repo(dir); };
  resolver.dir = checkout.string();
  Result<PrRef> hash = parse_pr_ref(resolver, "#12");
  ASSERT_TRUE(hash) << hash.error();
  EXPECT_EQ(*hash, (PrRef{"Acme", "Web", 12}));
  resolver.dir = (root / "elsewhere").string();
  EXPECT_EQ(parse_pr_ref(resolver, "12").error(), bare("12"));

  // Without a directory the working directory counts.
  resolver.dir.reset();
  const fs::path before = fs::current_path();
  fs::create_directories(checkout / "src");
  fs::current_path(checkout / "src");
  Result<PrRef> from_cwd = parse_pr_ref(resolver, "12");
  EXPECT_EQ(current_repo(resolver), (RepoName{"Acme", "Web"}));
  fs::current_path(root / "elsewhere");
  Result<PrRef> outside = parse_pr_ref(resolver, "#12");
  fs::current_path(before);
  ASSERT_TRUE(from_cwd) << from_cwd.error();
  EXPECT_EQ(*from_cwd, (PrRef{"Acme", "Web", 12}));
  EXPECT_EQ(outside.error(), bare("#12"));
}

TEST_F(Detect, MissingGitMeansNoRepository) {
  const fs::path checkout = root / "web";
  test::make_checkout(checkout, "git@github.com:Acme/Web.git");
  fs::create_directories(root / "empty-bin");
  test::ScopedEnv path("PATH", (root / "empty-bin").string());
  EXPECT_EQ(detect_repo(checkout.string()), std::nullopt);
}

TEST_F(Detect, HangingGitIsKilledAfterFiveSeconds) {
  const fs::path checkout = root / "web";
  test::make_checkout(checkout, "git@github.com:Acme/Web.git");
  // Prints a good remote first, so only the time limit can make it fail.
  test::FakeGit git("echo git@github.com:acme/web.git\nexec sleep 60");
  test::ScopedEnv path("PATH", git.path_value());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(detect_repo(checkout.string()), std::nullopt);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, 5.0);
  EXPECT_LT(took, 30.0); // the fake git sleeps a minute
}

TEST_F(Detect, ExitStatusDoesNotMatterOnlyTheOutput) {
  test::FakeGit git("echo '  https://github.com/acme/web.git  '\nexit 1");
  test::ScopedEnv path("PATH", git.path_value());
  EXPECT_EQ(detect_repo("/anywhere"), (RepoName{"acme", "web"}));
}

} // namespace
} // namespace vantle
