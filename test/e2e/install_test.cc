// The service installers against fake systemctl and launchctl programs that
// record their arguments and fail on demand.
#include <filesystem>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/binary.h"
#include "support/temp.h"

namespace vantle::test {
namespace {

namespace fs = std::filesystem;

// Records "name args..." in $FAKE_LOG. When $FAKE_FAIL_ON is part of the
// arguments it prints $FAKE_FAIL_MESSAGE on standard error and exits with
// $FAKE_FAIL_CODE, or kills itself when that is "signal".
constexpr const char* k_fake_manager = R"(#!/bin/sh
printf '%s\n' "${0##*/} $*" >> "$FAKE_LOG"
echo "chatter on stdout"
case " $* " in
  *" $FAKE_FAIL_ON "*)
    printf '%s' "$FAKE_FAIL_MESSAGE" >&2
    [ "$FAKE_FAIL_CODE" = signal ] && kill -9 $$
    exit "$FAKE_FAIL_CODE";;
esac
exit 0
)";

void make_program(const fs::path& path, const std::string& text) {
  write_file(path, text);
  ::chmod(path.c_str(), 0755);
}

class Install : public ::testing::Test {
protected:
  Install() {
    make_program(m_dir / "fakes/systemctl", k_fake_manager);
    make_program(m_dir / "fakes/launchctl", k_fake_manager);
    fs::create_directories(home());
  }

  fs::path home() const { return m_dir / "home"; }
  fs::path state() const { return m_dir / "state"; }
  std::string unit() const { return (home() / ".config/systemd/user/vantle.service").string(); }
  std::string plist() const { return (home() / "Library/LaunchAgents/dev.vantle.daemon.plist").string(); }
  std::string fakes() const { return (m_dir / "fakes").string(); }
  std::string calls() const { return fs::exists(m_dir / "calls") ? read_file(m_dir / "calls") : ""; }
  static std::string self() { return fs::canonical(vantle_binary()).string(); }
  static std::string self_dir() { return fs::path(self()).parent_path().string(); }

  RunResult install(const std::string& which, const std::string& path,
                    std::map<std::string, std::optional<std::string>> env = {}) {
    RunOptions options;
    options.env["HOME"] = home().string();
    options.env["VANTLE_HOME"] = state().string();
    options.env["VANTLE_CONFIG"] = (m_dir / "config.toml").string();
    options.env["PATH"] = path;
    options.env["FAKE_LOG"] = (m_dir / "calls").string();
    options.env["XDG_STATE_HOME"] = std::nullopt;
    options.env["XDG_CONFIG_HOME"] = std::nullopt;
    for (auto& [name, value] : env) {
      options.env[name] = std::move(value);
    }
    return run_vantle({which}, options);
  }

  // The fixture's VANTLE_HOME and VANTLE_CONFIG follow PATH unless other
  // lines are given.
  std::string unit_text(const std::string& exec_start, const std::string& environment,
                        std::optional<std::string> paths = std::nullopt) const {
    return "[Unit]\n"
           "Description=vantle: one GitHub poller for many coding agents\n"
           "\n"
           "[Service]\n"
           "ExecStart=" +
           exec_start +
           " daemon\n"
           "Restart=always\n"
           "RestartSec=30\n"
           "Environment=" +
           environment + "\n" +
           paths.value_or("Environment=VANTLE_HOME=" + state().string() +
                          "\nEnvironment=VANTLE_CONFIG=" + (m_dir / "config.toml").string() + "\n") +
           "Nice=10\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
  }

  TempDir m_dir;
};

constexpr const char* k_tail = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";

// The line an installer adds where no systemd user manager answers.
constexpr const char* k_no_user_manager =
    "no systemd user manager answers here (a container, or an SSH session without one): run `vantle start` to keep "
    "the daemon running in the background, or `loginctl enable-linger $USER` and log in again to get a user "
    "manager\n";

TEST_F(Install, SystemdWritesTheUnitAndStartsTheService) {
  const std::string expected_out = "installed " + unit() +
                                   "; logs: journalctl --user -u vantle. To keep it running while you are logged "
                                   "out: loginctl enable-linger $USER\n";
  const std::string expected_unit = unit_text(self(), "PATH=" + self_dir() + ":" + k_tail);
  const std::string expected_calls = "systemctl --user daemon-reload\nsystemctl --user enable --now vantle.service\n";

  RunResult first = install("install-systemd", fakes());
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, expected_out);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(read_file(unit()), expected_unit);
  EXPECT_EQ(calls(), expected_calls);

  // Again: the file is rewritten whole and both calls are made again.
  write_file(unit(), std::string(5000, '#'));
  RunResult second = install("install-systemd", fakes());
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(read_file(unit()), expected_unit);
  EXPECT_EQ(calls(), expected_calls + expected_calls);
}

TEST_F(Install, SystemctlFailures) {
  const struct {
    std::string fail_on;
    std::string code;
    std::string message;
    int status;
    std::string err;
    std::string calls;
  } cases[] = {
      {"daemon-reload", "1", "\n  Failed to connect to bus: No medium found \n", 1,
       std::string("systemctl --user daemon-reload: Failed to connect to bus: No medium found\n") + k_no_user_manager,
       "systemctl --user daemon-reload\n"},
      {"daemon-reload", "4", "", 4, "systemctl --user daemon-reload: \n", "systemctl --user daemon-reload\n"},
      {"enable", "5", "Unit vantle.service has a bad setting.\n", 5,
       "systemctl --user enable --now vantle.service: Unit vantle.service has a bad setting.\n",
       "systemctl --user daemon-reload\nsystemctl --user enable --now vantle.service\n"},
      {"enable", "signal", "going down", 1, "systemctl --user enable --now vantle.service: going down\n",
       "systemctl --user daemon-reload\nsystemctl --user enable --now vantle.service\n"},
  };
  for (const auto& c : cases) {
    fs::remove(m_dir / "calls");
    RunResult r = install("install-systemd", fakes(),
                          {{"FAKE_FAIL_ON", c.fail_on}, {"FAKE_FAIL_CODE", c.code}, {"FAKE_FAIL_MESSAGE", c.message}});
    EXPECT_EQ(r.status, c.status) << c.fail_on << " " << c.code;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(calls(), c.calls);
    EXPECT_TRUE(fs::exists(unit()));
  }

  // No systemctl at all.
  RunResult missing = install("install-systemd", (m_dir / "empty").string());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            std::string("systemctl --user daemon-reload: No such file or directory\n") + k_no_user_manager);
  EXPECT_EQ(missing.out, "");
}

// A ~/.config that cannot hold the unit (a regular file, so that this holds
// even for root, whom permission bits do not stop).
TEST_F(Install, UnwritableUnitMakesNoCall) {
  write_file(home() / ".config", "not a directory");
  RunResult r = install("install-systemd", fakes());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cannot write " + unit() + ": Not a directory\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(calls(), "");

  RunResult no_home = install("install-systemd", fakes(), {{"HOME", std::nullopt}});
  EXPECT_EQ(no_home.status, 1);
  EXPECT_EQ(no_home.err, "cannot write ~/.config/systemd/user/vantle.service: HOME is not set\n");
  EXPECT_EQ(calls(), "");

  write_file(home() / "Library", "not a directory");
  RunResult l = install("install-launchd", fakes());
  EXPECT_EQ(l.status, 1);
  EXPECT_EQ(l.err, "cannot write " + plist() + ": Not a directory\n");
  EXPECT_EQ(calls(), "");
}

TEST_F(Install, TheServiceRunsTheVantleOnPathWithGhFirst) {
  make_program(m_dir / "tools/vantle", "#!/bin/sh\n");
  make_program(m_dir / "gh/gh", "#!/bin/sh\n");
  const std::string tools = (m_dir / "tools").string();
  const std::string gh = (m_dir / "gh").string();

  RunResult r = install("install-systemd", fakes() + ":" + tools + ":" + gh);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(unit()), unit_text(tools + "/vantle", "PATH=" + gh + ":" + tools + ":" + k_tail));

  // gh beside vantle: that directory is listed once; a standard directory
  // is not repeated either.
  make_program(m_dir / "tools/gh", "#!/bin/sh\n");
  install("install-systemd", tools + ":" + fakes() + ":/usr/bin");
  EXPECT_EQ(read_file(unit()), unit_text(tools + "/vantle", "PATH=" + tools + ":" + k_tail));
}

TEST_F(Install, PathsWithSpacesAndAmpersandsStayWhole) {
  const std::string odd = (m_dir / "R&D tools").string();
  make_program(fs::path(odd) / "vantle", "#!/bin/sh\n");
  RunResult r = install("install-systemd", fakes() + ":" + odd);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(unit()), unit_text("\"" + odd + "/vantle\"", "\"PATH=" + odd + ":" + k_tail + "\""));

  RunResult l = install("install-launchd", fakes() + ":" + odd);
  EXPECT_EQ(l.status, 0) << l.err;
  const std::string xml_odd = (m_dir / "R&amp;D tools").string();
  const std::string text = read_file(plist());
  EXPECT_NE(text.find("<array><string>" + xml_odd + "/vantle</string><string>daemon</string></array>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<key>PATH</key><string>" + xml_odd + ":" + k_tail + "</string>"), std::string::npos);
}

TEST_F(Install, LaunchdWritesThePropertyListAndBootstrapsIt) {
  const std::string log = (state() / "daemon.log").string();
  const std::string uid = std::to_string(::getuid());
  const std::string expected_calls =
      "launchctl bootout gui/" + uid + "/dev.vantle.daemon\nlaunchctl bootstrap gui/" + uid + " " + plist() + "\n";

  RunResult r = install("install-launchd", fakes());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "installed " + plist() + " (log " + log + ")\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(calls(), expected_calls);
  EXPECT_EQ(read_file(plist()), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                "<plist version=\"1.0\"><dict>\n"
                                "  <key>Label</key><string>dev.vantle.daemon</string>\n"
                                "  <key>ProgramArguments</key><array><string>" +
                                    self() +
                                    "</string><string>daemon</string></array>\n"
                                    "  <key>RunAtLoad</key><true/>\n"
                                    "  <key>KeepAlive</key><true/>\n"
                                    "  <key>ProcessType</key><string>Background</string>\n"
                                    "  <key>EnvironmentVariables</key><dict><key>PATH</key><string>" +
                                    self_dir() + ":" + k_tail + "</string><key>VANTLE_HOME</key><string>" +
                                    state().string() + "</string><key>VANTLE_CONFIG</key><string>" +
                                    (m_dir / "config.toml").string() +
                                    "</string></dict>\n"
                                    "  <key>StandardOutPath</key><string>" +
                                    log +
                                    "</string>\n"
                                    "  <key>StandardErrorPath</key><string>" +
                                    log +
                                    "</string>\n"
                                    "</dict></plist>\n");

  // Nothing loaded yet: bootout fails and the installation goes on.
  fs::remove(m_dir / "calls");
  RunResult fresh = install("install-launchd", fakes(),
                            {{"FAKE_FAIL_ON", "bootout"},
                             {"FAKE_FAIL_CODE", "3"},
                             {"FAKE_FAIL_MESSAGE", "Boot-out failed: 3: No such process\n"}});
  EXPECT_EQ(fresh.status, 0);
  EXPECT_EQ(fresh.out, "installed " + plist() + " (log " + log + ")\n");
  EXPECT_EQ(calls(), expected_calls);
}

// The daemon must find the files where the commands of this environment look
// for them, whichever variable placed them.
TEST_F(Install, ServiceFilesCarryTheUserPaths) {
  const std::string path = "PATH=" + self_dir() + ":" + k_tail;
  const std::string xdg = (m_dir / "xdg").string();
  const std::string odd = (m_dir / "a b&c").string();
  const std::string xml_odd = (m_dir / "a b&amp;c").string();
  const struct {
    std::map<std::string, std::optional<std::string>> env;
    std::string unit_lines;
    std::string plist_entries;
    std::string log;
  } cases[] = {
      {{{"VANTLE_HOME", std::nullopt}, {"VANTLE_CONFIG", std::nullopt}},
       "",
       "",
       (home() / ".local/state/vantle/daemon.log").string()},
      {{{"VANTLE_HOME", std::nullopt}, {"XDG_STATE_HOME", xdg + "/state"}, {"XDG_CONFIG_HOME", xdg + "/config"}},
       "Environment=XDG_STATE_HOME=" + xdg + "/state\nEnvironment=VANTLE_CONFIG=" + (m_dir / "config.toml").string() +
           "\n",
       "<key>XDG_STATE_HOME</key><string>" + xdg + "/state</string><key>VANTLE_CONFIG</key><string>" +
           (m_dir / "config.toml").string() + "</string>",
       xdg + "/state/vantle/daemon.log"},
      {{{"VANTLE_HOME", odd}, {"VANTLE_CONFIG", std::nullopt}, {"XDG_CONFIG_HOME", xdg}},
       "Environment=\"VANTLE_HOME=" + odd + "\"\nEnvironment=XDG_CONFIG_HOME=" + xdg + "\n",
       "<key>VANTLE_HOME</key><string>" + xml_odd + "</string><key>XDG_CONFIG_HOME</key><string>" + xdg + "</string>",
       xml_odd + "/daemon.log"},
  };
  for (const auto& c : cases) {
    RunResult r = install("install-systemd", fakes(), c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(unit()), unit_text(self(), path, c.unit_lines));

    RunResult l = install("install-launchd", fakes(), c.env);
    EXPECT_EQ(l.status, 0) << l.err;
    const std::string text = read_file(plist());
    EXPECT_NE(text.find("<key>PATH</key><string>" + path.substr(5) + "</string>" + c.plist_entries + "</dict>\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<key>StandardOutPath</key><string>" + c.log + "</string>"), std::string::npos) << text;
  }
}

TEST_F(Install, APathAPropertyListCannotCarryWritesNothing) {
  RunResult r = install("install-launchd", fakes(), {{"VANTLE_HOME", (m_dir / "bell\a").string()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cannot write " + plist() +
                       ": VANTLE_HOME holds a control character, which a property list cannot carry\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(plist()));
  EXPECT_EQ(calls(), "");
}

TEST_F(Install, LaunchctlBootstrapFailures) {
  const struct {
    std::string code;
    int status;
  } cases[] = {{"5", 5}, {"signal", 1}};
  for (const auto& c : cases) {
    RunResult r = install("install-launchd", fakes(),
                          {{"FAKE_FAIL_ON", "bootstrap"},
                           {"FAKE_FAIL_CODE", c.code},
                           {"FAKE_FAIL_MESSAGE", " Bootstrap failed: 5: Input/output error\n"}});
    EXPECT_EQ(r.status, c.status) << c.code;
    EXPECT_EQ(r.out, "launchctl: Bootstrap failed: 5: Input/output error\n");
    EXPECT_EQ(r.err, "");
  }
  RunResult missing = install("install-launchd", (m_dir / "empty").string());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "launchctl: No such file or directory\n");
}

// A daemon started by hand holds the state directory's lock: installing the
// service still works, and says that the service polls once that one ends.
TEST_F(Install, SaysWhenAForegroundDaemonHoldsTheLock) {
  fs::create_directories(state());
  const int fd = ::open((state() / "daemon.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const std::string pid = std::to_string(::getpid()) + "\n";
  ASSERT_EQ(::write(fd, pid.data(), pid.size()), static_cast<ssize_t>(pid.size()));
  RunResult r = install("install-systemd", fakes());
  ::close(fd);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(unit()));
  EXPECT_NE(r.out.find("note: a vantle daemon (pid " + std::to_string(::getpid()) + ") is already running on " +
                       state().string() +
                       " and holds its lock; if you started it yourself, the service starts "
                       "polling once it ends\n"),
            std::string::npos)
      << r.out;
  RunResult alone = install("install-systemd", fakes());
  EXPECT_EQ(alone.out.find("note: a vantle daemon"), std::string::npos) << alone.out;
}

// Without a service manager that answers: what each installer says (the
// manager's own first line kept, then what works here), its status, and
// the files before and after.
TEST_F(Install, WithoutAUserManagerSaysWhatWorksHere) {
  const std::string empty = (m_dir / "empty").string();
  const struct {
    std::string name;
    std::string command;
    std::string path;
    std::map<std::string, std::optional<std::string>> env;
    int status;
    std::string out;
    std::string err;
    std::string calls;
    bool unit_after;
    bool plist_after;
  } cases[] = {
      {"no systemctl",
       "install-systemd",
       empty,
       {},
       1,
       "",
       std::string("systemctl --user daemon-reload: No such file or directory\n") + k_no_user_manager,
       "",
       false,
       false},
      {"systemctl without a bus",
       "install-systemd",
       fakes(),
       {{"FAKE_FAIL_ON", "daemon-reload"},
        {"FAKE_FAIL_CODE", "1"},
        {"FAKE_FAIL_MESSAGE", "Failed to connect to bus: No medium found\n"}},
       1,
       "",
       std::string("systemctl --user daemon-reload: Failed to connect to bus: No medium found\n") + k_no_user_manager,
       "systemctl --user daemon-reload\n",
       true,
       false},
      {"systemctl without XDG_RUNTIME_DIR",
       "install-systemd",
       fakes(),
       {{"FAKE_FAIL_ON", "daemon-reload"},
        {"FAKE_FAIL_CODE", "1"},
        {"FAKE_FAIL_MESSAGE", "Failed to connect to user scope bus via local transport: $DBUS_SESSION_BUS_ADDRESS and "
                              "$XDG_RUNTIME_DIR not defined\n"}},
       1,
       "",
       std::string("systemctl --user daemon-reload: Failed to connect to user scope bus via local transport: "
                   "$DBUS_SESSION_BUS_ADDRESS and $XDG_RUNTIME_DIR not defined\n") +
           k_no_user_manager,
       "systemctl --user daemon-reload\n",
       true,
       false},
      // A manager that answers and refuses needs no word about `vantle start`.
      {"a refusing manager",
       "install-systemd",
       fakes(),
       {{"FAKE_FAIL_ON", "enable"}, {"FAKE_FAIL_CODE", "5"}, {"FAKE_FAIL_MESSAGE", "Unit vantle.service is masked.\n"}},
       5,
       "",
       "systemctl --user enable --now vantle.service: Unit vantle.service is masked.\n",
       "systemctl --user daemon-reload\nsystemctl --user enable --now vantle.service\n",
       true,
       false},
      {"install-launchd on Linux",
       "install-launchd",
       empty,
       {},
       1,
       "launchctl: No such file or directory\n",
       "install-launchd is for macOS: on Linux run `vantle install-systemd` (or `vantle start` where no systemd user "
       "manager answers)\n",
       "",
       false,
       false},
  };
  for (const auto& c : cases) {
    fs::remove_all(home());
    fs::create_directories(home());
    fs::remove(m_dir / "calls");
    RunResult r = install(c.command, c.path, c.env);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(calls(), c.calls) << c.name;
    EXPECT_EQ(fs::exists(unit()), c.unit_after) << c.name;
    EXPECT_EQ(fs::exists(plist()), c.plist_after) << c.name;
  }
}

} // namespace
} // namespace vantle::test
