#include "cli/service.h"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

void make_program(const fs::path& path, unsigned mode = 0755) {
  test::write_file(path, "#!/bin/sh\n");
  ::chmod(path.c_str(), mode);
}

TEST(Service, FindsTheFirstExecutableFileOnPath) {
  TempDir dir;
  make_program(dir / "a/vantle", 0644);     // not executable
  fs::create_directories(dir / "b/vantle"); // a directory
  make_program(dir / "c/vantle", 0744);     // executable by its owner only
  make_program(dir / "d/vantle");
  const std::string path = fmt::format("::{0}/a:{0}/b:{0}/nowhere:{0}/c/:{0}/d", dir.path().string());
  ScopedEnv env("PATH", path);
  EXPECT_EQ(find_on_path("vantle"), (dir / "c/vantle").string());
  EXPECT_EQ(service_exe(), (dir / "c/vantle").string());
  EXPECT_EQ(find_on_path("gh"), "");

  // A relative entry gives an absolute path.
  {
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    ScopedEnv relative("PATH", "a:./d");
    EXPECT_EQ(find_on_path("vantle"), (dir / "./d/vantle").string());
    fs::current_path(cwd);
  }

  ScopedEnv none("PATH", (dir / "a").string());
  EXPECT_EQ(service_exe(), fs::read_symlink("/proc/self/exe").string()); // the running executable
  ScopedEnv unset("PATH", std::nullopt);
  EXPECT_EQ(find_on_path("vantle"), "");
}

TEST(Service, SearchPathPutsGhFirstAndKeepsEachDirectoryOnce) {
  TempDir dir;
  const std::string gh_dir = (dir / "gh bin").string();
  make_program(dir / "gh bin/gh");
  const std::string tail = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";
  {
    ScopedEnv env("PATH", gh_dir + ":/usr/bin");
    EXPECT_EQ(service_path("/home/u/bin/vantle"), gh_dir + ":/home/u/bin:" + tail);
    EXPECT_EQ(service_path(gh_dir + "/vantle"), gh_dir + ":" + tail);
    EXPECT_EQ(service_path("/usr/local/bin/vantle"), gh_dir + ":/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin");
    EXPECT_EQ(service_path("vantle"), gh_dir + ":" + tail);
    EXPECT_EQ(service_path("/vantle"), gh_dir + ":/:" + tail);
  }
  ScopedEnv no_gh("PATH", "/nonexistent");
  EXPECT_EQ(service_path("/opt/homebrew/bin/vantle"), tail);
}

TEST(Service, TemplatesAreFilledInOnePass) {
  EXPECT_EQ(fill_template("{exe} {path} {log} {exe}{other}", "/x/{path}", "/p/{log}", "/l/{exe}"),
            "/x/{path} /p/{log} /l/{exe} /x/{path}{other}");
}

TEST(Service, SystemdUnit) {
  EXPECT_EQ(systemd_unit("/usr/local/bin/vantle", "/usr/local/bin:/usr/bin"),
            "[Unit]\n"
            "Description=vantle: one GitHub poller for many coding agents\n"
            "\n"
            "[Service]\n"
            "ExecStart=/usr/local/bin/vantle daemon\n"
            "Restart=always\n"
            "RestartSec=30\n"
            "Environment=PATH=/usr/local/bin:/usr/bin\n"
            "Nice=10\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");

  // Unit-file quoting: white space, quotes and backslashes put the word in
  // double quotes; specifiers (%) are doubled everywhere, variables ($) on
  // the command line only.
  const struct {
    std::string exe;
    std::string path;
    std::string exec_line;
    std::string env_line;
  } cases[] = {
      {"/Users/a b/vantle", "/Users/a b:/bin", "ExecStart=\"/Users/a b/vantle\" daemon",
       "Environment=\"PATH=/Users/a b:/bin\""},
      {"/t&o/100%/$HOME/vantle", "/t&o/100%/$HOME:/bin", "ExecStart=/t&o/100%%/$$HOME/vantle daemon",
       "Environment=PATH=/t&o/100%%/$HOME:/bin"},
      {"/q\"u'o\\te/vantle", "/q\"u'o\\te", "ExecStart=\"/q\\\"u'o\\\\te/vantle\" daemon",
       "Environment=\"PATH=/q\\\"u'o\\\\te\""},
      {"/tab\there/vantle", "/line\nbreak", "ExecStart=\"/tab\\there/vantle\" daemon",
       "Environment=\"PATH=/line\\nbreak\""},
      {"/a b/%i/vantle", "/bin", "ExecStart=\"/a b/%%i/vantle\" daemon", "Environment=PATH=/bin"},
  };
  for (const auto& c : cases) {
    const std::string unit = systemd_unit(c.exe, c.path);
    EXPECT_NE(unit.find("\n" + c.exec_line + "\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\n" + c.env_line + "\n"), std::string::npos) << unit;
  }
}

TEST(Service, SystemdUnitCarriesTheUserPaths) {
  EXPECT_EQ(systemd_unit("/usr/bin/vantle", "/usr/bin", {{"VANTLE_HOME", "/srv/state"}, {"VANTLE_CONFIG", "/c.toml"}}),
            "[Unit]\n"
            "Description=vantle: one GitHub poller for many coding agents\n"
            "\n"
            "[Service]\n"
            "ExecStart=/usr/bin/vantle daemon\n"
            "Restart=always\n"
            "RestartSec=30\n"
            "Environment=PATH=/usr/bin\n"
            "Environment=VANTLE_HOME=/srv/state\n"
            "Environment=VANTLE_CONFIG=/c.toml\n"
            "Nice=10\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");
  // Environment= expands specifiers but no variables; one assignment is one
  // word, quoted when it has to be.
  const std::pair<std::string, std::string> cases[] = {
      {"/a b/state", "Environment=\"VANTLE_HOME=/a b/state\""},
      {"/100%/$HOME", "Environment=VANTLE_HOME=/100%%/$HOME"},
      {"/q\"u\\o", "Environment=\"VANTLE_HOME=/q\\\"u\\\\o\""},
      {"/line\nbreak", "Environment=\"VANTLE_HOME=/line\\nbreak\""},
      {"/{path}/{exe}", "Environment=VANTLE_HOME=/{path}/{exe}"},
  };
  for (const auto& [value, line] : cases) {
    const std::string unit = systemd_unit("/v", "/bin", {{"VANTLE_HOME", value}});
    EXPECT_NE(unit.find("\nEnvironment=PATH=/bin\n" + line + "\nNice=10\n"), std::string::npos) << unit;
  }
}

TEST(Service, EnvironmentNamesTheVariablesThatPlaceTheFiles) {
  test::TempDir dir;
  const std::string cwd = fs::current_path().string();
  using Env = std::optional<std::string>;
  const struct {
    Env vantle_home, vantle_config, xdg_state, xdg_config;
    ServiceEnvironment expected;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}},
      {"/s", "/c.toml", std::nullopt, std::nullopt, {{"VANTLE_HOME", "/s"}, {"VANTLE_CONFIG", "/c.toml"}}},
      {std::nullopt, "/c.toml", std::nullopt, std::nullopt, {{"VANTLE_CONFIG", "/c.toml"}}},
      // The XDG variables count only where vantle honours them.
      {"/s", "/c.toml", "/xs", "/xc", {{"VANTLE_HOME", "/s"}, {"VANTLE_CONFIG", "/c.toml"}}},
      {std::nullopt, std::nullopt, "/xs", "/xc", {{"XDG_STATE_HOME", "/xs"}, {"XDG_CONFIG_HOME", "/xc"}}},
      {"", "\xff", "relative", "", {}},
      {"~/s",
       "rel/c.toml",
       std::nullopt,
       std::nullopt,
       {{"VANTLE_HOME", cwd + "/~/s"}, {"VANTLE_CONFIG", cwd + "/rel/c.toml"}}},
  };
  for (const auto& c : cases) {
    ScopedEnv a("VANTLE_HOME", c.vantle_home);
    ScopedEnv b("VANTLE_CONFIG", c.vantle_config);
    ScopedEnv x("XDG_STATE_HOME", c.xdg_state);
    ScopedEnv y("XDG_CONFIG_HOME", c.xdg_config);
    EXPECT_EQ(service_environment(), c.expected)
        << c.vantle_home.value_or("-") << " " << c.vantle_config.value_or("-") << " " << c.xdg_state.value_or("-")
        << " " << c.xdg_config.value_or("-");
  }
}

TEST(Service, LaunchdPropertyList) {
  EXPECT_EQ(
      launchd_plist("/usr/local/bin/vantle", "/usr/local/bin:/usr/bin", "/Users/u/.local/state/vantle/daemon.log"),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\"><dict>\n"
      "  <key>Label</key><string>dev.vantle.daemon</string>\n"
      "  <key>ProgramArguments</key><array><string>/usr/local/bin/vantle</string><string>daemon</string></array>\n"
      "  <key>RunAtLoad</key><true/>\n"
      "  <key>KeepAlive</key><true/>\n"
      "  <key>ProcessType</key><string>Background</string>\n"
      "  <key>EnvironmentVariables</key><dict><key>PATH</key><string>/usr/local/bin:/usr/bin</string></dict>\n"
      "  <key>StandardOutPath</key><string>/Users/u/.local/state/vantle/daemon.log</string>\n"
      "  <key>StandardErrorPath</key><string>/Users/u/.local/state/vantle/daemon.log</string>\n"
      "</dict></plist>\n");

  const std::string plist = launchd_plist("/Users/R&D <x>/vantle", "/a'b\":/bin", "/l & l/daemon.log");
  EXPECT_NE(plist.find("<string>/Users/R&amp;D &lt;x&gt;/vantle</string>"), std::string::npos) << plist;
  EXPECT_NE(plist.find("<string>/a&apos;b&quot;:/bin</string>"), std::string::npos) << plist;
  EXPECT_NE(plist.find("<key>StandardErrorPath</key><string>/l &amp; l/daemon.log</string>"), std::string::npos);

  // The user's paths follow PATH in the same dictionary, escaped alike.
  const std::string with_env =
      launchd_plist("/v", "/bin", "/l", {{"VANTLE_HOME", "/R&D/<s>\tx\ny\rz"}, {"VANTLE_CONFIG", "/c"}});
  EXPECT_NE(with_env.find("  <key>EnvironmentVariables</key><dict><key>PATH</key><string>/bin</string>"
                          "<key>VANTLE_HOME</key><string>/R&amp;D/&lt;s&gt;&#9;x&#10;y&#13;z</string>"
                          "<key>VANTLE_CONFIG</key><string>/c</string></dict>\n"
                          "  <key>StandardOutPath</key><string>/l</string>\n"),
            std::string::npos)
      << with_env;
}

// The service starts in another directory: a relative log path (a relative
// VANTLE_HOME) is written absolute, as the state directory is.
TEST(Service, LaunchdLogPathsAreAbsolute) {
  const std::string cwd = std::filesystem::current_path().string();
  const struct {
    std::string log;
    std::string written;
  } cases[] = {
      {"state/daemon.log", cwd + "/state/daemon.log"},
      {"./s/daemon.log", cwd + "/./s/daemon.log"},
      {"/abs/daemon.log", "/abs/daemon.log"},
  };
  for (const auto& c : cases) {
    const std::string plist = launchd_plist("/v", "/bin", c.log);
    for (const char* key : {"StandardOutPath", "StandardErrorPath"}) {
      EXPECT_NE(plist.find(fmt::format("<key>{}</key><string>{}</string>", key, c.written)), std::string::npos)
          << c.log << "\n"
          << plist;
    }
    EXPECT_EQ(absolute_for_service(c.log), c.written);
  }
}

TEST(Service, PropertyListsCannotCarryMostControlCharacters) {
  const std::pair<std::string, bool> cases[] = {
      {"/plain/path", true}, {"tab\tlf\ncr\r", true}, {std::string("nul\0x", 5), false},
      {"bell\a", false},     {"esc\x1b", false},      {"del\x7f", true},
      {"\xc3\xa9", true},
  };
  for (const auto& [text, carried] : cases) {
    EXPECT_EQ(plist_can_carry(text), carried) << text;
  }
}

} // namespace
} // namespace vantle
