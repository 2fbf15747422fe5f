#include "refs/commit_ref.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/expect_parsed.h"

namespace vantle {
namespace {

const std::string k_sha40 = "3f2a9c1e0b4d5a6f7081920a3b4c5d6e7f809102";

RefResolver resolver_in(const std::string& dir) {
  RefResolver resolver;
  resolver.dir = dir;
  resolver.detect = [](const std::string& d) -> std::optional<RepoName> {
    if (d == "/checkout") {
      return RepoName{"Acme", "Web"};
    }
    return std::nullopt;
  };
  resolver.aliases = {{"web", "acme/web-app"}, {"ghost", "nowhere"}};
  resolver.repos = {{"api", "acme/API"}, {"solo", "lonely"}}; // a hand-edited value without "/"
  return resolver;
}

std::string cannot_read(const std::string& t) {
  return "cannot read '" + t + "' as a commit (try owner/repo@sha or a commit URL)";
}

struct Case {
  std::string text;
  std::string dir;
  bool is_commit;
  std::optional<CommitRef> ref;
  std::string error;
};

TEST(CommitRef, ParsesEveryForm) {
  const std::vector<Case> cases = {
      {"acme/web@3F2A9C1", "/x", true, CommitRef{"acme", "web", "3f2a9c1"}, ""},
      {" Acme/Web.js@" + k_sha40 + " ", "/x", true, CommitRef{"Acme", "Web.js", k_sha40}, ""},
      {"acme/web@3f2a9c", "/x", false, std::nullopt, cannot_read("acme/web@3f2a9c")},
      {"acme/web@" + k_sha40 + "0", "/x", false, std::nullopt, cannot_read("acme/web@" + k_sha40 + "0")},
      {"acme/web@3f2a9cg", "/x", false, std::nullopt, cannot_read("acme/web@3f2a9cg")},
      // URL form, anywhere in the text; a longer hex run gives its first 40 digits.
      {"https://github.com/acme/web/commit/" + k_sha40 + "#diff-1", "/x", true, CommitRef{"acme", "web", k_sha40}, ""},
      {"look: github.com/acme/web/commit/" + k_sha40 + "abcdef tomorrow", "/x", true, CommitRef{"acme", "web", k_sha40},
       ""},
      {"https://github.com/acme/web/commit/3F2A9C1/checks", "/x", true, CommitRef{"acme", "web", "3f2a9c1"}, ""},
      {"https://gitlab.com/acme/web/commit/3f2a9c1", "/x", false, std::nullopt,
       cannot_read("https://gitlab.com/acme/web/commit/3f2a9c1")},
      // Checkout form.
      {"@3f2a9c1", "/checkout", true, CommitRef{"Acme", "Web", "3f2a9c1"}, ""},
      {"@3f2a9c1", "/x", true, std::nullopt,
       "'@3f2a9c1' names a commit in this checkout, but the current directory is not a GitHub clone"},
      // Nickname form.
      {"web @ 3f2a9c1e", "/x", true, CommitRef{"acme", "web-app", "3f2a9c1e"}, ""},
      {"API@ABCDEF0", "/x", true, CommitRef{"acme", "API", "abcdef0"}, ""},
      {"solo@abcdef0", "/x", true, CommitRef{"lonely", "", "abcdef0"}, ""},
      {"Nope @3f2a9c1", "/x", true, std::nullopt,
       "unknown repo nickname 'Nope': add it to [aliases] in the vantle config"},
      {"ghost@3f2a9c1", "/x", true, std::nullopt,
       "unknown repo nickname 'ghost': add it to [aliases] in the vantle config"},
      // Pull requests are not commits.
      {"https://github.com/acme/web/pull/12", "/x", false, std::nullopt,
       cannot_read("https://github.com/acme/web/pull/12")},
      {"acme/web#12", "/x", false, std::nullopt, cannot_read("acme/web#12")},
      {"", "/x", false, std::nullopt, cannot_read("")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_commit_ref(c.text), c.is_commit) << c.text;
    expect_parsed(parse_commit_ref(resolver_in(c.dir), c.text), c);
  }
}

std::string unknown_host(const std::string& host) {
  return "unknown GitHub host '" + host + "': add it to the host list in the vantle config";
}

// The first configured host is ghe.example.com; /ghe is a checkout there.
RefResolver ghe_resolver(const std::string& dir, std::vector<std::string> hosts = {"ghe.example.com", "github.com"}) {
  RefResolver resolver;
  resolver.dir = dir;
  resolver.detect = [](const std::string& d) -> std::optional<RepoName> {
    if (d == "/ghe") {
      return RepoName{"Acme", "Web", "ghe.example.com"};
    }
    return std::nullopt;
  };
  resolver.aliases = {
      {"web", "ghe.example.com/acme/web-app"}, {"site", "github.com/acme/site"}, {"far", "far.example.org/acme/x"}};
  resolver.default_host = ref_host(hosts.front());
  resolver.hosts = std::move(hosts);
  return resolver;
}

TEST(CommitRef, ReadsCommitsOnEveryConfiguredHost) {
  const std::string ghe = "ghe.example.com";
  const std::vector<Case> cases = {
      {"https://GHE.example.com/acme/web/commit/" + k_sha40 + "#diff-1", "/x", true,
       CommitRef{"acme", "web", k_sha40, ghe}, ""},
      {"https://github.com/acme/web/commit/3f2a9c1", "/x", true, CommitRef{"acme", "web", "3f2a9c1"}, ""},
      {"https://far.example.org/acme/web/commit/3f2a9c1", "/x", false, std::nullopt,
       cannot_read("https://far.example.org/acme/web/commit/3f2a9c1")},
      {"acme/web@3F2A9C1", "/x", true, CommitRef{"acme", "web", "3f2a9c1", ghe}, ""},
      {"ghe.example.com/acme/web@3f2a9c1", "/x", true, CommitRef{"acme", "web", "3f2a9c1", ghe}, ""},
      {"github.com/acme/web@3f2a9c1", "/x", true, CommitRef{"acme", "web", "3f2a9c1"}, ""},
      {"far.example.org/acme/web@3f2a9c1", "/x", true, std::nullopt, unknown_host("far.example.org")},
      {"acme/web/x@3f2a9c1", "/x", true, std::nullopt, cannot_read("acme/web/x@3f2a9c1")},
      {"@3f2a9c1", "/ghe", true, CommitRef{"Acme", "Web", "3f2a9c1", ghe}, ""},
      {"web@3f2a9c1", "/x", true, CommitRef{"acme", "web-app", "3f2a9c1", ghe}, ""},
      {"site @ 3f2a9c1", "/x", true, CommitRef{"acme", "site", "3f2a9c1"}, ""},
      {"far@3f2a9c1", "/x", true, std::nullopt, unknown_host("far.example.org")},
  };
  const std::vector<std::string> hosts = {"ghe.example.com", "github.com"};
  for (const Case& c : cases) {
    EXPECT_EQ(is_commit_ref(c.text, hosts), c.is_commit) << c.text;
    expect_parsed(parse_commit_ref(ghe_resolver(c.dir), c.text), c);
  }
  // A commit URL of a host that is not configured is no commit reference.
  EXPECT_FALSE(is_commit_ref("https://ghe.example.com/acme/web/commit/3f2a9c1"));
  EXPECT_EQ(parse_commit_ref(ghe_resolver("/x", {"github.com"}), "ghe.example.com/acme/web@3f2a9c1").error(),
            unknown_host("ghe.example.com"));
}

TEST(CommitRef, DaemonResolverReadsTheKeysOfEveryHost) {
  const CommitRef on_github{"acme", "web", "3f2a9c1"};
  const CommitRef on_ghe{"acme", "web", "3f2a9c1", "ghe.example.com"};
  EXPECT_EQ(on_ghe.text(), "ghe.example.com/acme/web@3f2a9c1");
  for (const std::vector<std::string>& hosts : {std::vector<std::string>{"github.com", "ghe.example.com"},
                                                std::vector<std::string>{"ghe.example.com", "github.com"}}) {
    for (const CommitRef& ref : {on_github, on_ghe}) {
      Result<CommitRef> got = parse_commit_ref(daemon_resolver(hosts), ref.text());
      ASSERT_TRUE(got) << ref.text() << ": " << got.error();
      EXPECT_EQ(*got, ref);
    }
  }
  EXPECT_EQ(parse_commit_ref(daemon_resolver(), on_ghe.text()).error(), unknown_host("ghe.example.com"));
  EXPECT_EQ(parse_commit_ref(daemon_resolver({"ghe.example.com"}), on_github.text()).error(),
            unknown_host("github.com"));
}

TEST(CommitRef, DaemonResolverReadsOnlyFullReferences) {
  const RefResolver daemon = daemon_resolver();
  EXPECT_FALSE(parse_commit_ref(daemon, "web@3f2a9c1"));
  EXPECT_FALSE(parse_commit_ref(daemon, "@3f2a9c1"));
  Result<CommitRef> full = parse_commit_ref(daemon, "acme/web@3f2a9c1");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->text(), "acme/web@3f2a9c1");
}

} // namespace
} // namespace vantle
