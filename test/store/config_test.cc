#include "store/config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp.h"

namespace vantle {
namespace {

using test::TestHome;
using test::write_file;
using Strings = std::vector<std::string>;

Config load_text(const TestHome& home, const std::string& text) {
  write_file(home.config(), text);
  Result<Config> config = load_config();
  EXPECT_TRUE(config) << (config ? "" : config.error());
  return config ? *config : Config{};
}

TEST(Config, MissingFileGivesDefaults) {
  TestHome home;
  Result<Config> config = load_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->search, "is:pr is:open author:@me");
  EXPECT_EQ(config->interval, 60);
  EXPECT_EQ(config->discover_every, 180);
  EXPECT_EQ(config->wait_interval, 10);
  EXPECT_TRUE(config->clone_roots.empty());
  EXPECT_TRUE(config->aliases.empty());
  EXPECT_EQ(config->merge_states, (Strings{"CLEAN", "HAS_HOOKS"}));
}

TEST(Config, FieldsAndFallbacks) {
  TestHome home;
  struct Case {
    std::string text;
    std::int64_t interval;
    Strings merge_states;
    Strings clone_roots;
  };
  const Strings defaults{"CLEAN", "HAS_HOOKS"};
  const std::vector<Case> cases = {
      {"", 60, defaults, {}},
      {"# only a comment\n", 60, defaults, {}},
      {"interval = 30.0", 60, defaults, {}},
      {"interval = \"30\"", 60, defaults, {}},
      {"interval = -5", -5, defaults, {}},
      {"interval = 0", 0, defaults, {}},
      {"clone_roots = \"~/src\"", 60, defaults, {}},
      {"clone_roots = [\"~/src\", 5, \"/w\"]", 60, defaults, {"~/src", "/w"}},
      {"[done]\nother = 1", 60, defaults, {}},
      {"done = 5", 60, {}, {}},
      {"done = { merge_states = [] }", 60, {}, {}},
      {"[done]\nmerge_states = [\"CLEAN\", 1, \"UNSTABLE\"]", 60, {"CLEAN", "UNSTABLE"}, {}},
      {"[done]\nmerge_states = \"CLEAN\"", 60, {}, {}},
  };
  for (const Case& c : cases) {
    Config config = load_text(home, c.text);
    EXPECT_EQ(config.interval, c.interval) << c.text;
    EXPECT_EQ(config.merge_states, c.merge_states) << c.text;
    EXPECT_EQ(config.clone_roots, c.clone_roots) << c.text;
  }
}

TEST(Config, EveryKey) {
  TestHome home;
  Config config = load_text(home, R"(
search = "is:pr review-requested:@me"
interval = 90
discover_every = 600
wait_interval = 0
unknown = { nested = true }
[aliases]
Web = "acme/web-app"
web = "acme/web"
api = "backend"
broken = 7
)");
  EXPECT_EQ(config.search, "is:pr review-requested:@me");
  EXPECT_EQ(config.interval, 90);
  EXPECT_EQ(config.discover_every, 600);
  EXPECT_EQ(config.wait_interval, 0);
  const std::map<std::string, std::string> aliases{{"Web", "acme/web-app"}, {"api", "backend"}, {"web", "acme/web"}};
  EXPECT_EQ(config.aliases, aliases);
}

TEST(Config, WrongTypesFallBack) {
  TestHome home;
  Config config = load_text(home, "search = 3\ndiscover_every = true\naliases = \"x\"\nwait_interval = 2.5\n");
  EXPECT_EQ(config.search, "is:pr is:open author:@me");
  EXPECT_EQ(config.discover_every, 180);
  EXPECT_EQ(config.wait_interval, 10);
  EXPECT_TRUE(config.aliases.empty());
}

// A key no version knows, or a value of the wrong type, is one warning line
// naming the key (and the key it was probably meant to be); the rest of the
// file loads as before.
TEST(Config, UnknownKeysAndWrongTypesAreNamed) {
  TestHome home;
  const struct {
    std::string text;
    Strings warnings;
  } cases[] = {
      {"", {}},
      {"interval = 30\nsearch = \"is:pr\"\nclone_roots = [\"~/src\"]\n[aliases]\nweb = \"acme/web\"\n[done]\n"
       "merge_states = [\"CLEAN\"]\n",
       {}},
      {"intervall = 30", {"config: unknown key 'intervall' (did you mean 'interval'?)"}},
      {"Interval = 30", {"config: unknown key 'Interval' (did you mean 'interval'?)"}},
      {"wait_intreval = 5", {"config: unknown key 'wait_intreval' (did you mean 'wait_interval'?)"}},
      {"clone_root = []", {"config: unknown key 'clone_root' (did you mean 'clone_roots'?)"}},
      {"alias = {}", {"config: unknown key 'alias' (did you mean 'aliases'?)"}},
      {"d = 1", {"config: unknown key 'd' (did you mean 'discover_every' or 'done'?)"}},
      {"frobnicate = 1", {"config: unknown key 'frobnicate' (it is ignored)"}},
      {"interval = \"60\"", {"config: 'interval' must be a whole number, not a string (the default 60 is used)"}},
      {"interval = 30.5", {"config: 'interval' must be a whole number, not a fraction (the default 60 is used)"}},
      {"discover_every = true",
       {"config: 'discover_every' must be a whole number, not true or false (the default 180 is used)"}},
      {"wait_interval = [1]", {"config: 'wait_interval' must be a whole number, not a list (the default 10 is used)"}},
      {"search = 3", {"config: 'search' must be a string, not a whole number (the default is used)"}},
      {"clone_roots = \"~/src\"", {"config: 'clone_roots' must be a list of strings, not a string (it is ignored)"}},
      {"clone_roots = [\"~/src\", 5]",
       {"config: 'clone_roots[1]' must be a string, not a whole number (it is ignored)"}},
      {"aliases = \"x\"", {"config: 'aliases' must be a table of strings, not a string (it is ignored)"}},
      {"[aliases]\nbroken = 7", {"config: 'aliases.broken' must be a string, not a whole number (it is ignored)"}},
      {"done = 5", {"config: 'done' must be a table, not a whole number (no merge state counts as done)"}},
      {"[done]\nmerge_state = []", {"config: unknown key 'done.merge_state' (did you mean 'done.merge_states'?)"}},
      {"[done]\nmerge_states = \"CLEAN\"",
       {"config: 'done.merge_states' must be a list of strings, not a string (no merge state counts as done)"}},
      {"\"a\\nb\\u001b\" = 1", {"config: unknown key 'a\\x0ab\\x1b' (it is ignored)"}},
      // Several, in the file's order.
      {"intervall = 30\ninterval = \"60\"\n",
       {"config: unknown key 'intervall' (did you mean 'interval'?)",
        "config: 'interval' must be a whole number, not a string (the default 60 is used)"}},
  };
  for (const auto& c : cases) {
    const Config config = load_text(home, c.text);
    EXPECT_EQ(config.warnings, c.warnings) << c.text;
  }
  // The file still loads: the known keys keep their values.
  const Config config = load_text(home, "intervall = 30\ndiscover_every = 300\nsearch = 3\n");
  EXPECT_EQ(config.interval, 60);
  EXPECT_EQ(config.discover_every, 300);
  EXPECT_EQ(config.warnings.size(), 2u);
}

TEST(Config, Errors) {
  TestHome home;
  write_file(home.config(), "interval = 1\ninterval = 2\n");
  Result<Config> dup = load_config();
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().rfind("bad config " + home.config().string() + ": ", 0), 0u) << dup.error();
  EXPECT_NE(dup.error().find("line 2"), std::string::npos) << dup.error();

  write_file(home.config(), "interval = = 1\n");
  Result<Config> syntax = load_config();
  ASSERT_FALSE(syntax);
  EXPECT_NE(syntax.error().find("line 1, column"), std::string::npos) << syntax.error();

  write_file(home.config(), "search = \"\xff\"\n");
  EXPECT_FALSE(load_config());

  test::ScopedEnv dir("VANTLE_CONFIG", home.root().string());
  Result<Config> directory = load_config();
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "cannot read " + home.root().string() + ": Is a directory");
}

// Files that led toml++'s parser into a failed assertion (an abort with
// assertions on) or its "unreachable" mark (undefined behaviour) are
// reported like any other malformed file, and non-ASCII text where the parser
// tests for white space reads as it should.
TEST(Config, ParserFaultsOnOddInput) {
  TestHome home;
  for (const std::string text : {"[[[a]]]\n", "[=]\n", "[[#]]\n", "[{}]\n", "\xc2\xa1\n", "interval = 5 \xe3\x80\x81\n",
                                 "\xef\xaf\xbb"
                                 "E"}) {
    write_file(home.config(), text);
    Result<Config> config = load_config();
    ASSERT_FALSE(config) << text;
    EXPECT_EQ(config.error().rfind("bad config " + home.config().string() + ": ", 0), 0u) << config.error();
  }
  const Config config = load_text(home, "search = \"\"\"is:pr \\\n  \xc2\xa1hola \xe3\x80\x81\"\"\"\n");
  EXPECT_EQ(config.search, "is:pr \xc2\xa1hola \xe3\x80\x81");
}

TEST(Config, Hosts) {
  TestHome home;
  const struct {
    std::string text;
    Strings hosts;
  } cases[] = {
      {"", {"github.com"}},
      {"host = \"ghe.example.com\"", {"ghe.example.com"}},
      {"host = \"GHE.Example.COM\"", {"ghe.example.com"}},
      {"host = \"ghe.example.com:8443\"", {"ghe.example.com:8443"}},
      {"host = [\"github.com\", \"ghe.example.com\"]", {"github.com", "ghe.example.com"}},
      {"host = [\"acme.ghe.com\", \"github.com\"]", {"acme.ghe.com", "github.com"}},
      {"host = [\"ghe.example.com\", \"github.com\", \"GHE.example.com\"]", {"ghe.example.com", "github.com"}},
      {"host = [\"localhost\"]", {"localhost"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(load_text(home, c.text).hosts, c.hosts) << c.text;
  }
}

// A host the token would be sent to must be exactly what the user meant: a
// value that is not a host name is an error, never a silent github.com.
TEST(Config, BadHostsAreErrors) {
  TestHome home;
  const std::string prefix = "bad config " + home.config().string() + ": host: ";
  const std::string not_string = "a host name must be a string in quotes, such as \"ghe.example.com\"";
  const std::string empty_list = "the list is empty: name at least one GitHub host, such as \"github.com\"";
  const auto not_host = [](const std::string& host) {
    return "'" + host +
           "' is not a host name: write letters, digits, '-' and '.', and an optional ':port', such as "
           "\"ghe.example.com\"";
  };
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"host = 5", not_string + " (line 1, column 8)"},
      {"host = [\"github.com\", true]", not_string + " (line 1, column 23)"},
      {"[host]\nname = \"ghe.example.com\"", not_string + " (line 1, column 1)"},
      {"host = []", empty_list + " (line 1, column 8)"},
      {"host = \"\"", not_host("") + " (line 1, column 8)"},
      {"host = \"https://ghe.example.com\"", not_host("https://ghe.example.com") + " (line 1, column 8)"},
      {"host = \"ghe.example.com/\"", not_host("ghe.example.com/") + " (line 1, column 8)"},
      {"\nhost = [\"github.com\", \"ghe..example.com\"]", not_host("ghe..example.com") + " (line 2, column 23)"},
      {"host = \"-ghe.example.com\"", not_host("-ghe.example.com") + " (line 1, column 8)"},
      {"host = \"ghe-.example.com\"", not_host("ghe-.example.com") + " (line 1, column 8)"},
      {"host = \"ghe_1.example.com\"", not_host("ghe_1.example.com") + " (line 1, column 8)"},
      {"host = \"ghe.example.com.\"", not_host("ghe.example.com.") + " (line 1, column 8)"},
      {"host = \"user@ghe.example.com\"", not_host("user@ghe.example.com") + " (line 1, column 8)"},
      {"host = \"ghe.example.com:\"", not_host("ghe.example.com:") + " (line 1, column 8)"},
      {"host = \"ghe.example.com:0\"", not_host("ghe.example.com:0") + " (line 1, column 8)"},
      {"host = \"ghe.example.com:65536\"", not_host("ghe.example.com:65536") + " (line 1, column 8)"},
      {"host = \"ghe.example.com:+80\"", not_host("ghe.example.com:+80") + " (line 1, column 8)"},
      {"host = \"ghe.example.com:80:80\"", not_host("ghe.example.com:80:80") + " (line 1, column 8)"},
      {"host = \":8443\"", not_host(":8443") + " (line 1, column 8)"},
      {"host = \"gh\u00e9.example.com\"", not_host("gh\xc3\xa9.example.com") + " (line 1, column 8)"},
      {"host = \"" + std::string(64, 'a') + ".com\"", not_host(std::string(64, 'a') + ".com") + " (line 1, column 8)"},
  };
  for (const auto& c : cases) {
    write_file(home.config(), c.text);
    Result<Config> config = load_config();
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(config.error(), prefix + c.message) << c.text;
  }
}

TEST(Config, UnreadableFile) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root reads every file";
  }
  TestHome home;
  write_file(home.config(), "interval = 1\n");
  ::chmod(home.config().c_str(), 0);
  Result<Config> config = load_config();
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), "cannot read " + home.config().string() + ": Permission denied");
}

TEST(Config, SpecialOrHugeFileIsRefusedWithoutWaiting) {
  TestHome home;
  ASSERT_EQ(::mkfifo(home.config().c_str(), 0600), 0);
  Result<Config> fifo = load_config(); // nobody writes the FIFO: must not wait for it
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "cannot read " + home.config().string() + ": not a regular file");
  std::filesystem::remove(home.config());
  write_file(home.config(), "interval = 1\n");
  std::filesystem::resize_file(home.config(), 5u << 20);
  Result<Config> huge = load_config();
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "cannot read " + home.config().string() + ": larger than 4 MiB");
}

TEST(Config, PathFromEnvironment) {
  TestHome home;
  const std::string fallback = home.home().string() + "/.config/vantle/config.toml";
  const struct {
    std::optional<std::string> vantle_config;
    std::optional<std::string> xdg_config_home;
    std::string expected;
  } cases[] = {
      {std::nullopt, std::nullopt, fallback},
      {std::nullopt, "", fallback},
      {std::nullopt, "/etc/xdg", "/etc/xdg/vantle/config.toml"},
      {std::nullopt, "/etc/xdg/", "/etc/xdg/vantle/config.toml"},
      {std::nullopt, "etc/xdg", fallback},  // relative: ignored
      {"~/c.toml", "/etc/xdg", "~/c.toml"}, // used as given
      {"", "/etc/xdg", "/etc/xdg/vantle/config.toml"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv own("VANTLE_CONFIG", c.vantle_config);
    test::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg_config_home);
    EXPECT_EQ(config_path(), c.expected) << c.vantle_config.value_or("(unset)") << " "
                                         << c.xdg_config_home.value_or("(unset)");
  }
}

TEST(Config, LoadsTheFileUnderXdgConfigHome) {
  TestHome home;
  test::ScopedEnv unset("VANTLE_CONFIG", std::nullopt);
  test::ScopedEnv xdg("XDG_CONFIG_HOME", (home.root() / "xdg").string());
  write_file(home.root() / "xdg/vantle/config.toml", "interval = 7\n");
  Result<Config> config = load_config();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->interval, 7);
}

} // namespace
} // namespace vantle
