// `vantle install-mcp`, `uninstall-mcp` and `setup` on real files in a
// temporary HOME and git checkout, and the hook's refusal once the server is
// registered.
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "support/binary.h"
#include "support/temp.h"

namespace vantle::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each agent's file (user's, project's) and where vantle's server is in it.
struct AgentFile {
  // Passed as the argument of install-mcp and uninstall-mcp. The value "opencode" also selects a
  // different entry layout in the round-trip test.
  std::string agent;
  // Relative to the temporary HOME.
  std::string user;
  // Relative to the root of the checkout, even when the command runs in a subfolder of it.
  std::string project;
  // The first key is also used alone, as the object that holds the servers, when the round-trip
  // test writes a file with somebody else's server in it.
  std::vector<std::string> where; // JSON keys down to vantle's entry
  bool limited;                   // the entry sets a call limit and --max-wait 1790
};

// Codex is not in this table because its file is TOML and entry_in() reads JSON; it has its own
// test below. Where both paths are the same, as for gemini, only the root in front of them (HOME
// or checkout) tells the two files apart.
const AgentFile k_files[] = {
    {"claude", ".claude.json", ".mcp.json", {"mcpServers", "vantle"}, true},
    {"gemini", ".gemini/settings.json", ".gemini/settings.json", {"mcpServers", "vantle"}, true},
    {"copilot", ".copilot/mcp-config.json", ".github/mcp.json", {"mcpServers", "vantle"}, true},
    {"cursor", ".cursor/mcp.json", ".cursor/mcp.json", {"mcpServers", "vantle"}, false},
    {"qwen", ".qwen/settings.json", ".qwen/settings.json", {"mcpServers", "vantle"}, true},
    {"opencode", ".config/opencode/opencode.json", "opencode.json", {"mcp", "vantle"}, true},
};

// GoogleTest builds a new fixture for each test, so each starts with its own HOME, checkout, state
// folder and config path side by side in one temporary directory. Registrations made in one test
// are not visible in another.
class McpInstall : public ::testing::Test {
protected:
  fs::path home() const { return m_dir / "home"; }
  fs::path repo() const { return m_dir / "repo"; }

  // Runs the built binary with HOME, the state folder and the config path all inside m_dir, so the
  // user's own agent files are not the ones edited. The working directory matters as much as the
  // arguments, because --project finds the checkout from it.
  RunResult vantle(const std::vector<std::string>& args, const fs::path& cwd,
                   const std::optional<std::string>& path = std::nullopt) {
    RunOptions options;
    options.env["HOME"] = home().string();
    options.env["VANTLE_HOME"] = (m_dir / "state").string();
    options.env["VANTLE_CONFIG"] = (m_dir / "config.toml").string();
    // Without a value PATH is left out of the options altogether, which is different from setting
    // it to an empty string. Only the test of the bare name passes one.
    if (path) {
      options.env["PATH"] = *path;
    }
    options.cwd = cwd.string();
    return run_vantle(args, options);
  }

  void SetUp() override {
    fs::create_directories(home());
    // An empty .git folder is enough to mark the root: the --project runs start in src and expect
    // their file next to .git.
    fs::create_directories(repo() / ".git");
    fs::create_directories(repo() / "src");
  }

  TempDir m_dir;
};

// Returns a copy of the entry found by following the keys down from the top of the file. A missing
// key makes at() throw, which fails the test, so callers need no check of their own.
json entry_in(const fs::path& file, const std::vector<std::string>& where) {
  // The two flags make a syntax error throw and let comments in the file pass.
  json value = json::parse(read_file(file), nullptr, true, true);
  for (const std::string& key : where) {
    // The assignment takes its argument by value, so the child is copied before the parent that
    // holds it is released.
    value = value.at(key);
  }
  return value;
}

// Each agent goes through three stages for both the user's and the project's file: install where
// no file exists, install and uninstall around existing content, and refusal of a file that does
// not parse.
TEST_F(McpInstall, RoundTripsEveryAgentsJsonFileThroughTheBinary) {
  // Both sides of the later comparison are made canonical, so a symlink on the way to the build
  // folder does not cause a mismatch.
  const std::string exe = fs::canonical(vantle_binary()).string();
  for (const AgentFile& f : k_files) {
    for (const bool project : {false, true}) {
      SCOPED_TRACE(f.agent + (project ? " --project" : ""));
      const fs::path file = project ? repo() / f.project : home() / f.user;
      // Project runs start one level below the root, so the file only lands in the right place if
      // the root is searched for upwards. User runs start outside the checkout.
      const fs::path cwd = project ? repo() / "src" : m_dir.path();
      std::vector<std::string> install = {"install-mcp", f.agent};
      std::vector<std::string> uninstall = {"uninstall-mcp", f.agent};
      if (project) {
        install.push_back("--project");
        uninstall.push_back("--project");
      }
      // Into an empty HOME or checkout: the folders are made.
      RunResult r = vantle(install, cwd);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find(file.string()), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("registered by its full path"), std::string::npos) << r.out;
      const json entry = entry_in(file, f.where);
      // Opencode keeps program and arguments in one array, such as [program, "mcp", "--max-wait",
      // "1790"], while the other agents have a "command" string and an "args" array. The next
      // lines bring both layouts to the same program and args.
      const json line = f.agent == "opencode" ? entry.at("command") : json::array();
      const std::string program =
          f.agent == "opencode" ? line.at(0).get<std::string>() : entry.at("command").get<std::string>();
      EXPECT_EQ(fs::canonical(program).string(), exe);
      const json args =
          f.agent == "opencode" ? json(std::vector<json>(line.begin() + 1, line.end())) : entry.at("args");
      EXPECT_EQ(args, f.limited ? json({"mcp", "--max-wait", "1790"}) : json({"mcp"}));
      // Checked in both directions: cursor, the one agent without a limit, must not get a timeout
      // key either.
      EXPECT_EQ(entry.contains("timeout"), f.limited);

      // A person's file with another server: kept byte for byte, restored.
      const std::string servers = f.where.front();
      // The odd formatting is deliberate test data. Parsing and dumping this text would turn 1.50
      // into 1.5 and could change the spacing, so the byte comparison after uninstall fails if the
      // file is rewritten from a parsed value instead of edited in place.
      const std::string original =
          "{\n  \"a\": true,\n  \"" + servers + "\": {\n    \"other\": {\"command\": \"x\"}\n  },\n  \"n\": 1.50\n}\n";
      // Replaces the file the first install made, so the next install again starts without an
      // entry for vantle.
      write_file(file, original);
      ::chmod(file.c_str(), 0640);
      ASSERT_EQ(vantle(install, cwd).status, 0);
      const std::string installed = read_file(file);
      EXPECT_EQ(json::parse(installed).at(servers).at("other"), json({{"command", "x"}}));
      // A repeated install has to be recognised as such: it reports no change and leaves the same
      // bytes.
      r = vantle(install, cwd);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("nothing changed"), std::string::npos) << r.out;
      EXPECT_EQ(read_file(file), installed);
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      // The mask drops the file type bits of st_mode. 0640 was set before the two installs, so a
      // replacement file created with default permissions would show up here.
      EXPECT_EQ(st.st_mode & 0777, 0640u);
      r = vantle(uninstall, cwd);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(file), original);

      // A file that does not parse: untouched, status 2, the line named.
      const std::string broken = "{\n  \"a\": 1,\n  \"b\" 2\n}\n";
      write_file(file, broken);
      // Uninstall has to refuse as well, since it would also have to edit a file it cannot read.
      for (const auto& command : {install, uninstall}) {
        r = vantle(command, cwd);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("line 3, column"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the file was left as it is"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(file), broken);
      }
      fs::remove(file);
    }
  }
}

// The TOML file is compared as text, so these checks fix the exact layout of the table that is
// written as well as its values.
TEST_F(McpInstall, CodexTableRoundTripsAndABrokenFileIsLeftAlone) {
  const fs::path file = home() / ".codex/config.toml";
  // The trailing comment and the table of another server are there to be lost if the file were
  // regenerated instead of extended.
  const std::string original = "model = \"o9\" # mine\n\n[mcp_servers.fs]\ncommand = \"fs\"\n";
  write_file(file, original);
  RunResult r = vantle({"install-mcp", "codex"}, m_dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("tool_timeout_sec = 1800"), std::string::npos) << r.out;
  const std::string installed = read_file(file);
  // rfind() with position 0 can only match at the very start, so a result of 0 means "begins
  // with". Here the old content must come first, unchanged, with the new table after it. The same
  // idiom is used throughout these tests.
  EXPECT_EQ(installed.rfind(original, 0), 0u);
  EXPECT_NE(installed.find("\n[mcp_servers.vantle]\ncommand = \""), std::string::npos) << installed;
  // The longest wait, 1790 s, ends 10 s before the tool timeout of 1800 s, so vantle can answer
  // before the agent gives up on the call.
  EXPECT_NE(installed.find("args = [\"mcp\", \"--max-wait\", \"1790\"]\ntool_timeout_sec = 1800\n"), std::string::npos)
      << installed;
  EXPECT_EQ(vantle({"install-mcp", "codex"}, m_dir.path()).status, 0);
  EXPECT_EQ(read_file(file), installed);
  EXPECT_EQ(vantle({"uninstall-mcp", "codex"}, m_dir.path()).status, 0);
  EXPECT_EQ(read_file(file), original);

  // An array that is never closed is not valid TOML.
  write_file(file, "model = [\n");
  r = vantle({"install-mcp", "codex"}, m_dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("line "), std::string::npos) << r.err;
  EXPECT_EQ(read_file(file), "model = [\n");
}

// The bare name is only right if a PATH lookup leads to this very executable; otherwise the agent
// would start another program or none. In that case the full path is registered.
TEST_F(McpInstall, RegistersTheBareNameWhenVantleOnPathIsThisExecutable) {
  const fs::path bin = m_dir / "bin";
  fs::create_directories(bin);
  // A link, not a copy, so the match has to be made on the resolved file and not on the path as
  // written.
  fs::create_symlink(fs::canonical(vantle_binary()), bin / "vantle");
  const fs::path other = m_dir / "other";
  fs::create_directories(other);
  // A different program of the same name. The execute permission set next makes it a real
  // candidate for the lookup.
  write_file(other / "vantle", "#!/bin/sh\n");
  ::chmod((other / "vantle").c_str(), 0755);
  struct Case {
    std::string path;
    bool bare;
  };
  // In the second case this executable is on PATH too, but behind the other program, so the first
  // hit decides. In the third case it is not on PATH.
  const Case cases[] = {{bin.string() + ":/usr/bin:/bin", true},
                        {other.string() + ":" + bin.string() + ":/usr/bin:/bin", false},
                        {"/usr/bin:/bin", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RunResult r = vantle({"install-mcp", "cursor"}, m_dir.path(), c.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string command = entry_in(home() / ".cursor/mcp.json", {"mcpServers", "vantle"}).at("command");
    EXPECT_EQ(command == "vantle", c.bare) << command;
    if (!c.bare) {
      EXPECT_EQ(fs::canonical(command), fs::canonical(vantle_binary()));
    }
    // Each case has to be a first install, not an update of the entry the previous case left.
    fs::remove(home() / ".cursor/mcp.json");
  }
}

// Runs setup twice for the user and twice for the project, then once against a file it cannot
// parse.
TEST_F(McpInstall, SetupRegistersHookAndServerAndSaysSoOnALineEach) {
  for (const bool project : {false, true}) {
    SCOPED_TRACE(project);
    std::vector<std::string> args = {"setup", "claude"};
    if (project) {
      args.push_back("--project");
    }
    const fs::path cwd = project ? repo() / "src" : m_dir.path();
    RunResult r = vantle(args, cwd);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const fs::path hook_file = project ? repo() / ".claude/settings.json" : home() / ".claude/settings.json";
    const fs::path mcp_file = project ? repo() / ".mcp.json" : home() / ".claude.json";
    // The hook's line must be the very first output. The newline at the start of the next pattern
    // pins the server's line to the start of a line as well.
    EXPECT_EQ(r.out.rfind("hook: created " + hook_file.string() + ": ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nmcp: created " + mcp_file.string() + ": "), std::string::npos) << r.out;
    const std::string flag = project ? " --project" : "";
    EXPECT_NE(r.out.find("\nundo: vantle uninstall-hook claude" + flag + "; vantle uninstall-mcp claude" + flag + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("undo: vantle uninstall-mcp claude\n"), std::string::npos) << r.out; // one undo line
    EXPECT_NE(read_file(hook_file).find("hook claude"), std::string::npos);
    // In milliseconds: 1800000 is the same 1800 s that codex gets in seconds.
    EXPECT_EQ(entry_in(mcp_file, {"mcpServers", "vantle"}).at("timeout"), 1800000);

    // A second run changes nothing and says so for both.
    const std::string hook_text = read_file(hook_file);
    const std::string mcp_text = read_file(mcp_file);
    r = vantle(args, cwd);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("hook: "), std::string::npos);
    EXPECT_NE(r.out.find("mcp: "), std::string::npos);
    EXPECT_EQ(read_file(hook_file), hook_text);
    EXPECT_EQ(read_file(mcp_file), mcp_text);
  }
  // A broken MCP file fails setup with status 2, after the hook went in.
  write_file(home() / ".gemini/settings.json", "{ nope");
  RunResult r = vantle({"setup", "gemini"}, m_dir.path());
  EXPECT_EQ(r.status, 2);
  // The "mcp:" in the message tells which of the two halves of setup failed.
  EXPECT_NE(r.err.find("vantle: mcp: cannot add the MCP server to"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(home() / ".gemini/settings.json"), "{ nope");
}

// Adds the hook to the install commands of the base fixture. Both use the same HOME, so what
// vantle() registers is what the hook finds.
class McpHookHint : public McpInstall {
protected:
  // Makes the state folder look as if a daemon were polling: both times are the current second,
  // and the pid is this test process, which certainly exists. The file is written anew on each
  // call so that the times do not grow old during a test.
  RunResult hook(const fs::path& cwd) {
    const auto now = std::to_string(std::time(nullptr));
    write_file(m_dir / "state/daemon.json", "{\"last_poll_done\": " + now + ", \"last_poll_ok\": " + now +
                                                ", \"pid\": " + std::to_string(::getpid()) + "}");
    RunOptions options;
    options.env["HOME"] = home().string();
    options.env["VANTLE_HOME"] = (m_dir / "state").string();
    options.env["VANTLE_CONFIG"] = (m_dir / "config.toml").string();
    options.cwd = cwd.string();
    options.input = R"({"tool_name":"Bash","tool_input":{"command":"while true; do gh pr view 12; sleep 30; done"}})";
    return run_vantle({"hook", "claude"}, options);
  }
  // Works only for a refusal. For an allowed command the output is empty and the parse throws.
  static std::string reason(const RunResult& r) {
    const json answer = json::parse(r.out);
    return answer.at("hookSpecificOutput").at("permissionDecisionReason");
  }
};

// Ends with the opening words of the ordinary refusal, so one prefix check proves that the hint is
// present and stands in front of that text.
constexpr std::string_view k_hint =
    "vantle's MCP server is in your tool list: call its `wait` tool (ref, until) instead of looping or running "
    "`vantle wait` in the shell. It waits without calling GitHub, up to 1790 s per call, and answers still_waiting "
    "when you should call it again.\nDon't poll GitHub in a loop: ";

// The steps build on each other: registrations add up in one HOME and one checkout, so their order
// matters.
TEST_F(McpHookHint, TheRefusalPointsAtTheToolOnlyWhereTheServerIsRegistered) {
  // Not registered: the refusal points at `vantle wait` alone.
  RunResult r = hook(repo());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(reason(r).rfind("Don't poll GitHub in a loop: ", 0), 0u) << r.out;
  EXPECT_EQ(reason(r).find("MCP"), std::string::npos) << r.out;

  // Registered for this checkout: inside it, not outside.
  ASSERT_EQ(vantle({"install-mcp", "claude", "--project"}, repo() / "src").status, 0);
  // The hook after << runs only if the check fails, to show its output.
  EXPECT_EQ(reason(hook(repo() / "src")).rfind(k_hint, 0), 0u) << hook(repo() / "src").out;
  EXPECT_EQ(reason(hook(m_dir.path())).rfind("Don't poll", 0), 0u);
  // Another agent's registration does not count.
  ASSERT_EQ(vantle({"install-mcp", "gemini"}, m_dir.path()).status, 0);
  EXPECT_EQ(reason(hook(m_dir.path())).rfind("Don't poll", 0), 0u);

  // Registered for the user: everywhere, until it is removed again.
  ASSERT_EQ(vantle({"install-mcp", "claude"}, m_dir.path()).status, 0);
  // Asked from outside the checkout, where the project's registration does not apply, so only the
  // user's can produce the hint.
  EXPECT_EQ(reason(hook(m_dir.path())).rfind(k_hint, 0), 0u);
  ASSERT_EQ(vantle({"uninstall-mcp", "claude"}, m_dir.path()).status, 0);
  ASSERT_EQ(vantle({"uninstall-mcp", "claude", "--project"}, repo()).status, 0);
  // Asked from inside the checkout, where either registration would still count if its removal had
  // failed.
  EXPECT_EQ(reason(hook(repo() / "src")).rfind("Don't poll", 0), 0u);

  // An allowed command is still answered with nothing.
  ASSERT_EQ(vantle({"install-mcp", "claude"}, m_dir.path()).status, 0);
  // Built by hand because hook() has the looping command fixed in its input. The daemon.json from
  // the last hook() call is still in place.
  RunOptions options;
  options.env["HOME"] = home().string();
  options.env["VANTLE_HOME"] = (m_dir / "state").string();
  options.env["VANTLE_CONFIG"] = (m_dir / "config.toml").string();
  options.input = R"({"tool_name":"Bash","tool_input":{"command":"gh pr view 12"}})";
  r = run_vantle({"hook", "claude"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

} // namespace
} // namespace vantle::test
