#include "refs/commit_ref.h"
#include "refs/pr_ref.h"
#include "refs/repo_list.h"

#include <map>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "store/paths.h"
#include "support/git.h"
#include "support/temp.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using RepoMap = std::map<std::string, std::string>;

// 2024-01-01, well in the past of the real clock: caches the tests write
// get this modification time.
constexpr double k_then = 1'704'067'200;

void set_mtime(const fs::path& path, double when) {
  const struct timespec times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class RepoList : public ::testing::Test {
protected:
  test::TestHome home;
  fs::path root = home.root() / "code";
  Config config;

  void SetUp() override { config.clone_roots = {root.string()}; }

  void write_cache(const std::string& text, double mtime) {
    test::write_file(repos_path(), text);
    set_mtime(repos_path(), mtime);
  }
};

TEST_F(RepoList, ScansThreeLevelsBelowEachRoot) {
  test::make_checkout(root, "git@github.com:acme/root.git"); // the root itself is never a clone
  test::make_checkout(root / "one", "git@github.com:acme/one.git");
  test::make_checkout(root / "one" / "inner", "git@github.com:acme/Inner.git"); // clones inside clones count
  test::make_checkout(root / "a" / "b" / "c", "https://github.com/acme/three.git");
  test::make_checkout(root / "a" / "b" / "c" / "d", "https://github.com/acme/four.git");
  test::make_checkout(root / ".cache" / "x", "git@github.com:acme/hidden.git");
  test::make_checkout(root / "a" / ".x", "git@github.com:acme/dotted.git");
  test::make_checkout(root / "Web", "git@github.com:acme/Web.git");
  test::make_checkout(root / "web", "git@github.com:other/web.git");
  test::make_checkout(root / "lab", "git@gitlab.com:acme/lab.git");
  test::make_checkout(home.root() / "elsewhere" / "linked", "git@github.com:acme/linked.git");
  fs::create_directory_symlink(home.root() / "elsewhere", root / "link");
  fs::create_directory_symlink(home.root() / "gone", root / "broken");
  test::write_file(root / "notes.txt", "not a directory");

  const RepoMap expected = {{"inner", "acme/Inner"},
                            {"linked", "acme/linked"},
                            {"one", "acme/one"},
                            {"three", "acme/three"},
                            {"web", "acme/Web"}};
  EXPECT_EQ(repository_list(config, k_then), expected);
  EXPECT_EQ(test::read_file(repos_path()), "{\n"
                                           "  \"inner\": \"acme/Inner\",\n"
                                           "  \"linked\": \"acme/linked\",\n"
                                           "  \"one\": \"acme/one\",\n"
                                           "  \"three\": \"acme/three\",\n"
                                           "  \"web\": \"acme/Web\"\n"
                                           "}");
}

TEST_F(RepoList, EarlierRootsWinAndTildeIsExpanded) {
  test::make_checkout(home.home() / "src" / "x", "git@github.com:mine/x.git");
  test::make_checkout(root / "x", "git@github.com:theirs/x.git");
  test::make_checkout(root / "y", "git@github.com:theirs/y.git");
  config.clone_roots = {"~/src", root.string(), (home.root() / "missing").string()};
  EXPECT_EQ(repository_list(config, k_then), (RepoMap{{"x", "mine/x"}, {"y", "theirs/y"}}));
}

TEST_F(RepoList, FreshCacheRunsNoGit) {
  fs::create_directories(root / "app" / ".git");
  const fs::path log = home.root() / "git.log";
  test::FakeGit git(test::recording_git_body(log, "git@github.com:acme/App.git"));
  test::ScopedEnv path("PATH", git.path_value());

  write_cache(R"({"Web": "acme/Web", "api": "acme/api"})", k_then);
  EXPECT_EQ(repository_list(config, k_then + 21'600), (RepoMap{{"Web", "acme/Web"}, {"api", "acme/api"}}));
  EXPECT_EQ(repository_list(config, k_then), (RepoMap{{"Web", "acme/Web"}, {"api", "acme/api"}}));
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(RepoList, StaleUnusableOrEmptyCachesAreRebuilt) {
  fs::create_directories(root / "app" / ".git");
  const fs::path log = home.root() / "git.log";
  test::FakeGit git(test::recording_git_body(log, "git@github.com:acme/App.git"));
  test::ScopedEnv path("PATH", git.path_value());
  const RepoMap scanned = {{"app", "acme/App"}};

  struct Stale {
    std::string text;
    double now;
  };
  const std::vector<Stale> caches = {
      {R"({"web": "acme/web"})", k_then + 21'601},     // older than six hours
      {R"({"web": "acme/web"})", k_then - 1},          // modified in the future
      {R"({"web": "acme/web", "n": 1})", k_then + 10}, // a member that is not a string
      {"{}", k_then + 10},                             // empty
      {"[\"web\"]", k_then + 10},                      // not an object
      {"{\"web\": ", k_then + 10},                     // malformed
  };
  for (const Stale& cache : caches) {
    fs::remove(log);
    write_cache(cache.text, k_then);
    EXPECT_EQ(repository_list(config, cache.now), scanned) << cache.text;
    EXPECT_EQ(test::read_file(log), "-C " + (root / "app").string() + " remote get-url origin\n") << cache.text;
    EXPECT_EQ(test::read_file(repos_path()), "{\n  \"app\": \"acme/App\"\n}");
  }
}

TEST_F(RepoList, NoRootsWritesAnEmptyList) {
  config.clone_roots.clear();
  EXPECT_EQ(repository_list(config, k_then), RepoMap());
  EXPECT_EQ(test::read_file(repos_path()), "{}");
}

TEST_F(RepoList, UnwritableCacheStillGivesTheList) {
  test::make_checkout(root / "x", "git@github.com:acme/x.git");
  fs::create_directories(repos_path() / "blocker");
  EXPECT_EQ(repository_list(config, k_then), (RepoMap{{"x", "acme/x"}}));
}

TEST_F(RepoList, ResolverLowerCasesKeysAndTheLaterKeyWins) {
  config.aliases = {{"Web", "acme/upper"},
                    {"web", "acme/lower"},
                    {"\xc3\x89"
                     "cole",
                     "fr/ecole"}};
  write_cache(R"({"API": "acme/API", "api": "acme/api", "Tools": "acme/Tools"})", k_then);
  const RefResolver resolver = build_resolver(config, k_then);
  EXPECT_EQ(resolver.aliases, (RepoMap{{"web", "acme/lower"},
                                       {"\xc3\xa9"
                                        "cole",
                                        "fr/ecole"}}));
  EXPECT_TRUE(resolver.repos.empty()); // nothing is scanned until a nickname needs it
  EXPECT_EQ(resolver_repos(resolver), (RepoMap{{"api", "acme/api"}, {"tools", "acme/Tools"}}));
  EXPECT_FALSE(resolver.dir);
  ASSERT_TRUE(resolver.detect);
  test::make_checkout(root / "x", "git@github.com:acme/x.git");
  EXPECT_EQ(resolver.detect((root / "x").string()), (RepoName{"acme", "x"}));
}

TEST_F(RepoList, ResolverScansOnlyWhenANicknameNeedsIt) {
  test::make_checkout(root / "web", "git@github.com:acme/web.git");
  const RefResolver resolver = build_resolver(config, k_then);
  ASSERT_TRUE(parse_pr_ref(resolver, "other/repo#3"));
  EXPECT_FALSE(fs::exists(repos_path()));
  Result<PrRef> nick = parse_pr_ref(resolver, "web#3");
  ASSERT_TRUE(nick);
  EXPECT_EQ(nick->owner, "acme");
  EXPECT_TRUE(fs::exists(repos_path()));
}

TEST_F(RepoList, ScansClonesOfEveryConfiguredHost) {
  config.hosts = {"github.com", "ghe.example.com"};
  test::make_checkout(root / "a", "git@github.com:acme/a.git");
  test::make_checkout(root / "b", "ssh://git@GHE.example.com:7999/acme/B.git");
  test::make_checkout(root / "c", "git@other.example.org:acme/c.git");
  test::make_checkout(root / "d" / "x", "https://ghe.example.com/corp/x.git"); // first clone of x wins
  test::make_checkout(root / "e" / "x", "git@github.com:acme/x.git");
  EXPECT_EQ(repository_list(config, k_then),
            (RepoMap{{"a", "acme/a"}, {"b", "ghe.example.com/acme/B"}, {"x", "ghe.example.com/corp/x"}}));

  // The resolver spells github.com out when another host comes first.
  const struct {
    std::vector<std::string> hosts;
    RepoMap repos;
    PrRef a;
    PrRef b;
  } cases[] = {
      {{"github.com", "ghe.example.com"},
       {{"a", "acme/a"}, {"b", "ghe.example.com/acme/B"}, {"x", "ghe.example.com/corp/x"}},
       PrRef{"acme", "a", 1},
       PrRef{"acme", "B", 2, "ghe.example.com"}},
      {{"ghe.example.com", "github.com"},
       {{"a", "github.com/acme/a"}, {"b", "ghe.example.com/acme/B"}, {"x", "ghe.example.com/corp/x"}},
       PrRef{"acme", "a", 1},
       PrRef{"acme", "B", 2, "ghe.example.com"}},
  };
  for (const auto& c : cases) {
    config.hosts = c.hosts;
    const RefResolver resolver = build_resolver(config, k_then);
    EXPECT_EQ(resolver_repos(resolver), c.repos) << c.hosts.front();
    Result<PrRef> a = parse_pr_ref(resolver, "a#1");
    Result<PrRef> b = parse_pr_ref(resolver, "B#2");
    ASSERT_TRUE(a && b) << c.hosts.front();
    EXPECT_EQ(*a, c.a) << c.hosts.front();
    EXPECT_EQ(*b, c.b) << c.hosts.front();
  }
}

// A list written before hosts existed holds github.com's repositories as
// owner/name; it stays usable, and entries of hosts no longer configured
// are left out.
TEST_F(RepoList, OldListsAndListsOfOtherHostsStayReadable) {
  write_cache(R"({"web": "acme/web", "old": "gone.example.org/acme/old", "b": "ghe.example.com/acme/b"})", k_then);
  const struct {
    std::vector<std::string> hosts;
    RepoMap repos;
  } cases[] = {
      {{"github.com"}, {{"web", "acme/web"}}},
      {{"github.com", "ghe.example.com"}, {{"b", "ghe.example.com/acme/b"}, {"web", "acme/web"}}},
      {{"ghe.example.com", "github.com"}, {{"b", "ghe.example.com/acme/b"}, {"web", "github.com/acme/web"}}},
      {{"ghe.example.com"}, {{"b", "ghe.example.com/acme/b"}}},
  };
  for (const auto& c : cases) {
    config.hosts = c.hosts;
    const RefResolver resolver = build_resolver(config, k_then);
    EXPECT_EQ(resolver_repos(resolver), c.repos) << c.hosts.front() << " of " << c.hosts.size();
  }
  config.hosts = {"ghe.example.com", "github.com"};
  Result<PrRef> web = parse_pr_ref(build_resolver(config, k_then), "web#4");
  ASSERT_TRUE(web) << web.error();
  EXPECT_EQ(*web, (PrRef{"acme", "web", 4}));
  config.hosts = {"ghe.example.com"};
  EXPECT_EQ(parse_pr_ref(build_resolver(config, k_then), "web#4").error(),
            "unknown repo nickname 'web': add it to [aliases] in the vantle config");
}

// In a checkout of an enterprise host (any remote form, ssh:// with a port
// too) a bare number and @sha name that host's repository.
TEST_F(RepoList, CheckoutOnAnEnterpriseHostResolvesBareNumbersAndShas) {
  config.hosts = {"github.com", "ghe.example.com"};
  const std::vector<std::string> remotes = {"ssh://git@ghe.example.com:7999/Acme/Web.git",
                                            "git@ghe.example.com:Acme/Web.git", "https://ghe.example.com/Acme/Web"};
  for (std::size_t i = 0; i < remotes.size(); ++i) {
    const fs::path checkout = root / std::to_string(i);
    test::make_checkout(checkout, remotes[i]);
    RefResolver resolver = build_resolver(config, k_then);
    resolver.dir = checkout.string();
    Result<PrRef> pr = parse_pr_ref(resolver, "12");
    ASSERT_TRUE(pr) << remotes[i] << ": " << pr.error();
    EXPECT_EQ(*pr, (PrRef{"Acme", "Web", 12, "ghe.example.com"})) << remotes[i];
    Result<CommitRef> commit = parse_commit_ref(resolver, "@3F2A9C1");
    ASSERT_TRUE(commit) << remotes[i] << ": " << commit.error();
    EXPECT_EQ(*commit, (CommitRef{"Acme", "Web", "3f2a9c1", "ghe.example.com"})) << remotes[i];
  }
  // With the enterprise host not configured, the checkout is no GitHub checkout.
  config.hosts = {"github.com"};
  RefResolver resolver = build_resolver(config, k_then);
  resolver.dir = (root / "0").string();
  EXPECT_EQ(parse_pr_ref(resolver, "12").error(),
            "'12' is a bare number but the current directory is not a GitHub checkout");
}

} // namespace
} // namespace vantle
