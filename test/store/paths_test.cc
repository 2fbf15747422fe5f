#include "store/paths.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

TEST(Paths, ExpandTilde) {
  ScopedEnv home("HOME", "/home/u");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"~", "/home/u"},
      {"~/", "/home/u"},
      {"~/x/y", "/home/u/x/y"},
      {"~//abs", "/abs"},
      {"~user/x", "~user/x"},
      {"/a/~/b", "/a/~/b"},
      {"x", "x"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(expand_tilde(text), expected) << text;
  }
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(expand_tilde("~/x"), "~/x");
}

TEST(Paths, EnvPathOr) {
  ScopedEnv home("HOME", "/home/u");
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "/home/u/.local/state/vantle"},
      {"", "/home/u/.local/state/vantle"},
      {"\xff\xfe", "/home/u/.local/state/vantle"},
      {"~/x", "~/x"},
      {"/srv/vantle", "/srv/vantle"},
  };
  for (const auto& [value, expected] : cases) {
    ScopedEnv v("VANTLE_HOME", value);
    EXPECT_EQ(env_path_or("VANTLE_HOME", "~/.local/state/vantle"), expected) << value.value_or("(unset)");
  }
}

TEST(Paths, StateHomeFollowsXdgStateHomeUnlessVantleHomeIsSet) {
  test::TempDir dir;
  const std::string root = dir.path().string();
  ScopedEnv home("HOME", root + "/home");
  const std::string fallback = root + "/home/.local/state/vantle";
  const struct {
    std::optional<std::string> vantle_home;
    std::optional<std::string> xdg_state_home;
    std::string expected;
  } cases[] = {
      {std::nullopt, std::nullopt, fallback},
      {std::nullopt, "", fallback},
      {std::nullopt, root + "/xdg", root + "/xdg/vantle"},
      {std::nullopt, root + "/xdg/", root + "/xdg/vantle"},
      {std::nullopt, "xdg", fallback},   // relative: ignored
      {std::nullopt, "~/xdg", fallback}, // not expanded, so relative too
      {std::nullopt, "/\xff\xfe", fallback},
      {root + "/own", root + "/xdg", root + "/own"},
      {"", root + "/xdg", root + "/xdg/vantle"},
  };
  for (const auto& c : cases) {
    ScopedEnv own("VANTLE_HOME", c.vantle_home);
    ScopedEnv xdg("XDG_STATE_HOME", c.xdg_state_home);
    const std::string label = c.vantle_home.value_or("(unset)") + " " + c.xdg_state_home.value_or("(unset)");
    EXPECT_EQ(state_home(), fs::path(c.expected)) << label;
    EXPECT_TRUE(fs::is_directory(fs::path(c.expected) / "prs")) << label;
  }
}

TEST(Paths, DefaultStateWithoutHomeIsRelative) {
  test::TempDir dir;
  ScopedEnv no_home("HOME", std::nullopt);
  ScopedEnv unset("VANTLE_HOME", std::nullopt);
  ScopedEnv no_xdg("XDG_STATE_HOME", std::nullopt);
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  const fs::path state = state_home();
  const bool created = fs::is_directory(dir.path() / "~/.local/state/vantle/prs");
  fs::current_path(cwd);
  EXPECT_EQ(state, fs::path("~/.local/state/vantle"));
  EXPECT_TRUE(created);
}

TEST(Paths, FileNamesAndDirectories) {
  test::TestHome home;
  EXPECT_FALSE(fs::exists(home.state()));
  EXPECT_EQ(state_home(), home.state());
  EXPECT_TRUE(fs::is_directory(home.state() / "prs"));
  EXPECT_FALSE(fs::exists(home.state() / "commits"));

  EXPECT_EQ(pr_record_path(PrRef{"acme", "web-app", 42}), home.state() / "prs/acme__web-app__42.json");
  EXPECT_EQ(commit_record_path(CommitRef{"acme", "web-app", "3f2a9c1"}),
            home.state() / "commits/acme__web-app__3f2a9c1.json");
  EXPECT_TRUE(fs::is_directory(home.state() / "commits"));
  EXPECT_EQ(watch_list_path(WatchList::watch), home.state() / "watch.json");
  EXPECT_EQ(lock_path(WatchList::commit_watch), home.state() / "commit-watch.lock");
  EXPECT_EQ(daemon_status_path(), home.state() / "daemon.json");
  EXPECT_EQ(events_old_path(), home.state() / "events.jsonl.1");
  EXPECT_EQ(nudge_path(), home.state() / "nudge");
}

// However a reference was made, its record's file lies directly inside
// prs/ or commits/: no byte of its owner, name or sha leaves the directory,
// ends the name early or makes two references share a file.
TEST(Paths, RecordFileNamesNeverLeaveTheirDirectory) {
  test::TestHome home;
  const struct {
    PrRef ref;
    std::string file;
  } cases[] = {
      {{"evil", "x/../../../../PWNED", 1}, "evil__x%2F..%2F..%2F..%2F..%2FPWNED__1.json"},
      {{"..", "..", 2}, "..__..__2.json"},
      {{"a\\b", std::string("n\0ul", 4), 3}, "a%5Cb__n%00ul__3.json"},
      {{"a%2Fb", "c\nd", 4}, "a%252Fb__c%0Ad__4.json"},
      {{"Acme-1", "web_app.js", 5}, "Acme-1__web_app.js__5.json"},
      // Another host's records go behind its name; github.com's keep theirs.
      {{"acme", "web-app", 42, "ghe.example.com"}, "ghe.example.com@acme__web-app__42.json"},
      {{"acme", "web-app", 42, "ghe.example.com:8443"}, "ghe.example.com:8443@acme__web-app__42.json"},
      {{"acme", "web", 6, "../x/y"}, "..%2Fx%2Fy@acme__web__6.json"},
  };
  for (const auto& c : cases) {
    const fs::path path = pr_record_path(c.ref);
    EXPECT_EQ(path, home.state() / "prs" / c.file) << c.ref.text();
    EXPECT_EQ(path.parent_path(), home.state() / "prs");
  }
  EXPECT_EQ(commit_record_path(CommitRef{"o", "../n", "../../x"}),
            home.state() / "commits/o__..%2Fn__..%2F..%2Fx.json");
  EXPECT_EQ(commit_record_path(CommitRef{"acme", "web-app", "3f2a9c1", "ghe.example.com"}),
            home.state() / "commits/ghe.example.com@acme__web-app__3f2a9c1.json");
}

TEST(Paths, StateDirectoriesArePrivateWhateverTheUmask) {
  for (const unsigned mask : {022u, 0u, 077u}) {
    SCOPED_TRACE(mask);
    test::TestHome home;
    test::ScopedUmask umask(mask);
    test::ScopedEnv nested("VANTLE_HOME", (home.root() / "deep/er/state").string());
    state_home();
    (void)commit_record_path(CommitRef{"a", "b", "abcdef0"});
    for (const char* dir : {"deep", "deep/er", "deep/er/state", "deep/er/state/prs", "deep/er/state/commits"}) {
      EXPECT_EQ(test::permissions_of(home.root() / dir), 0700u) << dir;
    }
  }
}

TEST(Paths, ExistingStateDirectoriesOfOursAreTightened) {
  test::TestHome home;
  fs::create_directories(home.state() / "prs");
  fs::create_directories(home.state() / "commits");
  for (const fs::path& dir : {home.state(), home.state() / "prs", home.state() / "commits"}) {
    ::chmod(dir.c_str(), 0755);
  }
  ::chmod(home.root().c_str(), 0755);
  state_home();
  (void)commit_record_path(CommitRef{"a", "b", "abcdef0"});
  for (const fs::path& dir : {home.state(), home.state() / "prs", home.state() / "commits"}) {
    EXPECT_EQ(test::permissions_of(dir), 0700u) << dir;
  }
  EXPECT_EQ(test::permissions_of(home.root()), 0755u); // a parent that existed is not ours to change
}

TEST(Paths, RefTexts) {
  EXPECT_EQ((PrRef{"acme", "web", 12}).text(), "acme/web#12");
  EXPECT_EQ((CommitRef{"acme", "web", "3f2a9c1"}).text(), "acme/web@3f2a9c1");
  EXPECT_EQ((PrRef{"acme", "web", 12, "ghe.example.com"}).text(), "ghe.example.com/acme/web#12");
  EXPECT_EQ((CommitRef{"acme", "web", "3f2a9c1", "ghe.example.com"}).text(), "ghe.example.com/acme/web@3f2a9c1");
  EXPECT_EQ(ref_host("GitHub.com"), "");
  EXPECT_EQ(ref_host("GHE.example.com"), "ghe.example.com");
  EXPECT_EQ(host_name(""), "github.com");
  EXPECT_LT((PrRef{"a", "z", 9}), (PrRef{"b", "a", 1}));
  EXPECT_LT((PrRef{"a", "b", 9}), (PrRef{"a", "b", 10}));
}

} // namespace
} // namespace vantle
