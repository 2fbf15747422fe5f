// `vantle install-hook` and `vantle uninstall-hook` on real files in a
// temporary HOME and git checkout, for every agent.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/service.h"
#include "support/binary.h"
#include "support/temp.h"
#include "util/json.h"

namespace vantle::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Each agent's file, as the user's and as the project's, and where vantle's
// entry goes; `matcher` is empty where the list holds the hooks themselves.
struct AgentFile {
  std::string agent;
  std::string user;
  std::string project;
  std::string event;
  std::string matcher;
  bool comments;
};

const AgentFile k_files[] = {
    {"claude", ".claude/settings.json", ".claude/settings.json", "PreToolUse", "Bash", false},
    {"codex", ".codex/hooks.json", ".codex/hooks.json", "PreToolUse", "Bash", false},
    {"gemini", ".gemini/settings.json", ".gemini/settings.json", "BeforeTool", "run_shell_command", true},
    {"copilot", ".copilot/hooks/vantle.json", ".github/hooks/vantle.json", "preToolUse", "", false},
    {"cursor", ".cursor/hooks.json", ".cursor/hooks.json", "beforeShellExecution", "", false},
    {"qwen", ".qwen/settings.json", ".qwen/settings.json", "PreToolUse", "run_shell_command", true},
};

ordered_json entry_of(const AgentFile& f) {
  const std::string command = "vantle hook " + f.agent;
  if (f.agent == "copilot") {
    return {{"type", "command"}, {"bash", command}, {"timeoutSec", 30}};
  }
  if (f.agent == "cursor") {
    return {{"command", command}};
  }
  return {{"matcher", f.matcher}, {"hooks", {{{"type", "command"}, {"command", command}}}}};
}

// A file the user wrote: other settings around the hooks, another hook in
// the same list, and (where the agent reads them) comments.
std::string users_file(const AgentFile& f) {
  const std::string other = f.matcher.empty()
                                ? R"({"type": "command", "command": "audit.sh", "bash": "audit.sh"})"
                                : R"({"matcher": "Edit", "hooks": [{"type": "command", "command": "fmt.sh"}]})";
  return std::string("{\n") + (f.comments ? "  // shared with the team\n" : "") + "  \"version\": 1,\n" +
         "  \"theme\": {\"name\": \"dark\", \"sizes\": [12, 14.0]},\n" + "  \"hooks\": {\n    \"" + f.event +
         "\": [\n      " + other + "\n    ],\n    \"Stop\": [" + other + "]\n  },\n  \"zz_unknown\": null\n}\n";
}

ordered_json read_json(const fs::path& path) { return ordered_json::parse(read_file(path), nullptr, true, true); }

class HookInstall : public ::testing::Test {
protected:
  fs::path home() const { return m_dir / "home"; }
  fs::path repo() const { return m_dir / "repo"; }

  RunResult vantle(const std::vector<std::string>& args, const fs::path& cwd) {
    RunOptions options;
    options.env["HOME"] = home().string();
    options.env["VANTLE_HOME"] = (m_dir / "state").string();
    options.env["VANTLE_CONFIG"] = (m_dir / "config.toml").string();
    // The built vantle is the one on PATH: entries name it by its bare name.
    options.env["PATH"] = fs::path(vantle_binary()).parent_path().string() + ":/usr/bin:/bin";
    options.cwd = cwd.string();
    return run_vantle(args, options);
  }

  TempDir m_dir;
};

TEST_F(HookInstall, RoundTripsEveryAgentsSettingsFile) {
  fs::create_directories(repo() / ".git");
  fs::create_directories(repo() / "src/deep");
  fs::create_directories(home());
  for (const AgentFile& f : k_files) {
    for (const bool project : {false, true}) {
      SCOPED_TRACE(f.agent + (project ? " --project" : ""));
      const fs::path file = project ? repo() / f.project : home() / f.user;
      const fs::path cwd = project ? repo() / "src/deep" : m_dir.path();
      std::vector<std::string> install = {"install-hook", f.agent};
      std::vector<std::string> uninstall = {"uninstall-hook", f.agent};
      if (project) {
        install.push_back("--project");
        uninstall.push_back("--project");
      }

      // A fresh file, its folders created.
      RunResult r = vantle(install, cwd);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find(file.string()), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("undo: vantle uninstall-hook " + f.agent + (project ? " --project" : "")), std::string::npos)
          << r.out;
      ordered_json fresh = {{"hooks", {{f.event, {entry_of(f)}}}}};
      if (f.agent == "copilot" || f.agent == "cursor") {
        fresh = {{"version", 1}, {"hooks", {{f.event, {entry_of(f)}}}}};
      }
      EXPECT_EQ(read_json(file), fresh);
      const std::string once = read_file(file);
      r = vantle(install, cwd);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("nothing changed"), std::string::npos) << r.out;
      EXPECT_EQ(read_file(file), once);
      EXPECT_EQ(vantle(uninstall, cwd).status, 0);
      EXPECT_FALSE(fs::exists(file)); // it made the file, and nothing else is left in it

      // The user's own file, with its mode.
      const std::string original = users_file(f);
      write_file(file, original);
      ::chmod(file.c_str(), 0600);
      r = vantle(install, cwd);
      EXPECT_EQ(r.status, 0) << r.err;
      ordered_json expected = ordered_json::parse(original, nullptr, true, true);
      expected["hooks"][f.event].push_back(entry_of(f));
      EXPECT_EQ(read_json(file).dump(), expected.dump()); // every member, in its order
      if (f.comments) {
        EXPECT_NE(read_file(file).find("  // shared with the team\n"), std::string::npos);
      }
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      const std::string installed = read_file(file);
      EXPECT_EQ(vantle(install, cwd).status, 0);
      EXPECT_EQ(read_file(file), installed);
      r = vantle(uninstall, cwd);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(file), original);
      r = vantle(uninstall, cwd);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("nothing changed"), std::string::npos) << r.out;

      // A file that does not parse is left alone.
      const std::string broken = "{\n  \"theme\": \"dark\",\n  \"hooks\": {\n}\n";
      write_file(file, broken);
      for (const auto& args : {install, uninstall}) {
        r = vantle(args, cwd);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(file.string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("line 5"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(file), broken);
      }
      fs::remove(file);
    }
  }
}

TEST_F(HookInstall, ProjectNeedsACheckout) {
  fs::create_directories(home());
  for (const char* command : {"install-hook", "uninstall-hook"}) {
    RunResult r = vantle({command, "claude", "--project"}, m_dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("not inside a git checkout"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(m_dir / ".claude"));
  EXPECT_FALSE(fs::exists(home() / ".claude"));
}

// Settings kept in a dotfiles checkout and linked into HOME stay linked.
TEST_F(HookInstall, WritesThroughASymbolicLink) {
  const fs::path real = m_dir / "dotfiles/claude.json";
  write_file(real, "{\"model\": \"opus\"}\n");
  fs::create_directories(home() / ".claude");
  fs::create_symlink(real, home() / ".claude/settings.json");
  ASSERT_EQ(vantle({"install-hook", "claude"}, m_dir.path()).status, 0);
  EXPECT_TRUE(fs::is_symlink(home() / ".claude/settings.json"));
  EXPECT_NE(read_file(real).find("vantle hook claude"), std::string::npos);
  ASSERT_EQ(vantle({"uninstall-hook", "claude"}, m_dir.path()).status, 0);
  EXPECT_EQ(read_file(real), "{\"model\": \"opus\"}\n");
}

TEST_F(HookInstall, OpenCodeGetsThePluginFromTheRepository) {
  const fs::path plugin = home() / ".config/opencode/plugin/vantle.js";
  const std::string source = read_file(fs::path(VANTLE_SOURCE_DIR) / "integrations/opencode/vantle.js");
  ASSERT_FALSE(source.empty());
  RunResult r = vantle({"install-hook", "opencode"}, m_dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(plugin), source);
  EXPECT_EQ(vantle({"install-hook", "opencode"}, m_dir.path()).status, 0);
  EXPECT_EQ(vantle({"uninstall-hook", "opencode"}, m_dir.path()).status, 0);
  EXPECT_FALSE(fs::exists(plugin));

  // Someone else's plugin of that name is never overwritten or removed.
  write_file(plugin, "export const Mine = async () => ({})\n");
  for (const char* command : {"install-hook", "uninstall-hook"}) {
    r = vantle({command, "opencode"}, m_dir.path());
    EXPECT_EQ(r.status, 2) << command;
    EXPECT_NE(r.err.find(plugin.string()), std::string::npos) << r.err;
    EXPECT_EQ(read_file(plugin), "export const Mine = async () => ({})\n");
  }
  fs::create_directories(m_dir / "repo/.git");
  EXPECT_EQ(vantle({"install-hook", "opencode", "--project"}, m_dir / "repo").status, 0);
  EXPECT_EQ(read_file(m_dir / "repo/.opencode/plugin/vantle.js"), source);
}

// Settings files that are not plain files are refused at once (a FIFO
// would block a reader, /dev/zero never ends), a link that leads nowhere is
// refused with its target named and nothing created for it, and a
// byte-order mark is kept.
TEST_F(HookInstall, SettingsThatAreNoPlainFileAnswerAtOnce) {
  fs::create_directories(home() / ".claude");
  const fs::path file = home() / ".claude/settings.json";
  const struct {
    const char* name;
    std::function<void()> make;
    const char* message;
  } cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
      {"zero", [&] { fs::create_symlink("/dev/zero", file); }, "not a regular file"},
      {"huge",
       [&] {
         write_file(file, "{}");
         fs::resize_file(file, 5 * 1024 * 1024);
       },
       "larger than 4 MiB"},
      {"dangling", [&] { fs::create_symlink(m_dir / "gone/settings.json", file); }, "which does not exist"},
      {"folder", [&] { fs::create_directories(file); }, file.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    for (const char* command : {"install-hook", "uninstall-hook"}) {
      const auto start = std::chrono::steady_clock::now();
      RunResult r = vantle({command, "claude"}, m_dir.path());
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(file.string()), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    if (std::string(c.name) == "dangling") {
      EXPECT_NE(vantle({"install-hook", "claude"}, m_dir.path()).err.find((m_dir / "gone/settings.json").string()),
                std::string::npos);
      EXPECT_FALSE(fs::exists(m_dir / "gone"));
    }
    fs::remove_all(file);
  }

  const std::string bom = "\xEF\xBB\xBF{\"model\": \"opus\"}\n";
  write_file(file, bom);
  RunResult r = vantle({"install-hook", "claude"}, m_dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(file).rfind("\xEF\xBB\xBF{", 0), 0u);
  EXPECT_NE(read_file(file).find("vantle hook claude"), std::string::npos);
  ASSERT_EQ(vantle({"uninstall-hook", "claude"}, m_dir.path()).status, 0);
  EXPECT_EQ(read_file(file), bom);
}

// The registered command is one the agent's shell finds: the bare name when
// PATH leads to this very program, else its full path; uninstall knows both.
TEST_F(HookInstall, RegistersACommandTheAgentCanFind) {
  fs::create_directories(home());
  const std::string built = fs::canonical(vantle_binary()).string();
  write_file(m_dir / "other/vantle", "#!/bin/sh\nexit 0\n");
  fs::permissions(m_dir / "other/vantle", fs::perms::owner_all);
  const struct {
    std::string path;
    std::string command;
    std::string says;
  } cases[] = {
      {fs::path(built).parent_path().string() + ":/usr/bin:/bin", "vantle hook claude", "as found on PATH"},
      {"/usr/bin:/bin", built + " hook claude", "`vantle` is not on PATH"},
      {(m_dir / "other").string() + ":" + fs::path(built).parent_path().string(), built + " hook claude",
       "another program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RunOptions options;
    options.env["HOME"] = home().string();
    options.env["VANTLE_HOME"] = (m_dir / "state").string();
    options.env["VANTLE_CONFIG"] = (m_dir / "config.toml").string();
    options.env["PATH"] = c.path;
    options.cwd = m_dir.path().string();
    RunResult r = run_vantle({"install-hook", "claude"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    const ordered_json file = read_json(home() / ".claude/settings.json");
    EXPECT_EQ(file["hooks"]["PreToolUse"][0]["hooks"][0]["command"], c.command) << file.dump();
    r = run_vantle({"uninstall-hook", "claude"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(home() / ".claude"));
  }
}

// In an empty HOME, installing and uninstalling every agent's hook leaves
// HOME empty again; a file or folder that was there before stays.
TEST_F(HookInstall, UninstallInAnEmptyHomeLeavesNothing) {
  fs::create_directories(home());
  for (const char* agent : {"claude", "codex", "gemini", "copilot", "cursor", "qwen", "opencode"}) {
    ASSERT_EQ(vantle({"install-hook", agent}, m_dir.path()).status, 0) << agent;
  }
  EXPECT_FALSE(fs::is_empty(home()));
  for (const char* agent : {"claude", "codex", "gemini", "copilot", "cursor", "qwen", "opencode"}) {
    RunResult r = vantle({"uninstall-hook", agent}, m_dir.path());
    ASSERT_EQ(r.status, 0) << agent << ": " << r.err;
  }
  std::string left;
  for (const auto& entry : fs::recursive_directory_iterator(home())) {
    left += entry.path().string() + "\n";
  }
  EXPECT_EQ(left, "");

  // Folders and a "{}" file that the user made stay.
  fs::create_directories(home() / ".cursor");
  write_file(home() / ".claude/settings.json", "{}\n");
  for (const char* agent : {"claude", "cursor"}) {
    ASSERT_EQ(vantle({"install-hook", agent}, m_dir.path()).status, 0) << agent;
    ASSERT_EQ(vantle({"uninstall-hook", agent}, m_dir.path()).status, 0) << agent;
  }
  EXPECT_EQ(read_file(home() / ".claude/settings.json"), "{}\n");
  EXPECT_TRUE(fs::is_directory(home() / ".cursor"));
  EXPECT_FALSE(fs::exists(home() / ".cursor/hooks.json"));
}

// After installing for an agent that runs the hook only once trusted, one
// line says so and how to trust it; where the agent's files trust it, none.
TEST_F(HookInstall, SaysWhenTheAgentMustTrustTheHook) {
  fs::create_directories(repo() / ".git");
  fs::create_directories(home());
  const std::string root = repo().string();
  const struct {
    const char* agent;
    bool project;
    std::string trust_file; // relative to HOME; empty: none
    std::string trust_text;
    const char* says; // nullptr: no note
  } cases[] = {
      {"codex", false, "", "", "start `codex` and trust the hook"},
      {"codex", true, "", "", "does not trust the project"},
      {"codex", true, ".codex/config.toml", "[projects.\"" + root + "\"]\ntrust_level = \"trusted\"\n",
       "start `codex` and trust the hook"},
      {"codex", false, ".codex/config.toml",
       "[hooks.state.\"" + (home() / ".codex/hooks.json").string() +
           ":pre_tool_use:0:0\"]\ntrusted_hash = \"sha256:ab\"\n",
       nullptr},
      {"gemini", false, "", "", nullptr},
      {"gemini", true, "", "", "/permissions trust "},
      {"gemini", true, ".gemini/trustedFolders.json", "{\"" + root + "\": \"TRUST_FOLDER\"}", nullptr},
      {"gemini", true, ".gemini/trustedFolders.json",
       "{\"" + (repo() / "x").string() + "\": \"TRUST_PARENT\", \"" + root + "/x/y\": \"DO_NOT_TRUST\"}", nullptr},
      {"gemini", true, ".gemini/trustedFolders.json",
       "{\"" + m_dir.path().string() + "\": \"TRUST_FOLDER\", \"" + root + "\": \"DO_NOT_TRUST\"}",
       "/permissions trust "},
      {"copilot", false, "", "", nullptr},
      {"copilot", true, "", "", "start `copilot` in "},
      {"copilot", true, ".copilot/config.json", "{\"trustedFolders\": [\"" + m_dir.path().string() + "\"]}", nullptr},
      {"copilot", true, ".copilot/config.json", "{\"trustedFolders\": [\"" + root + "-other\"]}",
       "start `copilot` in "},
      {"claude", false, "", "", nullptr},
      {"claude", true, "", "", nullptr},
      {"cursor", true, "", "", nullptr},
      {"qwen", true, "", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.agent) + (c.project ? " --project: " : ": ") + c.trust_text);
    if (!c.trust_file.empty()) {
      write_file(home() / c.trust_file, c.trust_text);
    }
    std::vector<std::string> args = {"install-hook", c.agent};
    if (c.project) {
      args.push_back("--project");
    }
    RunResult r = vantle(args, repo());
    ASSERT_EQ(r.status, 0) << r.err;
    std::size_t notes = 0;
    for (std::size_t at = r.out.find("note: "); at != std::string::npos; at = r.out.find("note: ", at + 1)) {
      ++notes;
    }
    EXPECT_EQ(notes, c.says == nullptr ? 0u : 1u) << r.out;
    if (c.says != nullptr) {
      EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    // `status` names the same hooks, in text and for programs.
    const RunResult text = vantle({"status"}, repo());
    const std::string line = std::string("hooks: the ") + c.agent + " hook in ";
    EXPECT_EQ(text.out.find(line) != std::string::npos, c.says != nullptr) << text.out;
    const Json listed = Json::parse(vantle({"status", "--json"}, repo()).out, nullptr, false);
    const Json& hooks = json_at(listed, {"untrusted_hooks"});
    ASSERT_TRUE(hooks.is_array()) << listed.dump();
    EXPECT_EQ(hooks.size(), c.says == nullptr ? 0u : 1u) << hooks.dump();
    if (c.says != nullptr && hooks.size() == 1) {
      EXPECT_EQ(hooks[0].value("agent", ""), c.agent);
      const std::string words = hooks[0].value("reason", "") + "; " + hooks[0].value("fix", "");
      EXPECT_NE(words.find(c.says), std::string::npos) << hooks.dump();
    }
    args[0] = "uninstall-hook";
    ASSERT_EQ(vantle(args, repo()).status, 0);
    if (!c.trust_file.empty()) {
      fs::remove(home() / c.trust_file);
    }
  }
}

// Calls the plugin's tool.execute.before with each command of argv[3] (a
// JSON list) as OpenCode would, and prints what became of each.
constexpr const char* k_opencode_driver = R"(
const { VantleHook } = await import(process.argv[2])
const before = (await VantleHook({}))["tool.execute.before"]
const results = []
for (const [tool, command] of JSON.parse(process.argv[3])) {
  try {
    await before({ tool, sessionID: "s1", callID: "c1" }, { args: { command, description: "d" } })
    results.push("allowed")
  } catch (e) {
    results.push("refused: " + e.message)
  }
}
console.log(JSON.stringify(results))
)";

// The installed plugin run by node against the built vantle: it throws with
// vantle's reason for a polling loop and lets everything else through.
TEST_F(HookInstall, OpenCodePluginRefusesThroughTheBinary) {
  const std::string node = find_on_path("node");
  if (node.empty()) {
    GTEST_SKIP() << "node is not installed";
  }
  ASSERT_EQ(vantle({"install-hook", "opencode"}, m_dir.path()).status, 0);
  // node reads a .js file outside a module package as CommonJS.
  fs::copy_file(home() / ".config/opencode/plugin/vantle.js", m_dir / "plugin.mjs");
  write_file(m_dir / "driver.mjs", k_opencode_driver);
  const std::string now = std::to_string(std::time(nullptr));
  write_file(m_dir / "state/daemon.json", "{\"last_poll_done\": " + now + ", \"last_poll_ok\": " + now +
                                              ", \"pid\": " + std::to_string(::getpid()) + "}");
  RunOptions options;
  options.env["HOME"] = home().string();
  options.env["VANTLE_HOME"] = (m_dir / "state").string();
  options.env["VANTLE_CONFIG"] = (m_dir / "config.toml").string();
  options.env["PATH"] = fs::path(vantle_binary()).parent_path().string() + ":/usr/bin:/bin";
  const std::string commands =
      R"([["bash", "while true; do gh pr checks 12; sleep 30; done"], ["bash", "gh pr view 12"],)"
      R"( ["read", "gh run watch 1"]])";
  RunResult r =
      run_program(node, {(m_dir / "driver.mjs").string(), (m_dir / "plugin.mjs").string(), commands}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json results = nlohmann::json::parse(r.out);
  ASSERT_EQ(results.size(), 3u) << r.out;
  EXPECT_EQ(results[0].get<std::string>().rfind("refused: Don't poll GitHub in a loop", 0), 0u) << r.out;
  EXPECT_NE(results[0].get<std::string>().find("vantle wait <pr> --until"), std::string::npos) << r.out;
  EXPECT_EQ(results[1], "allowed");
  EXPECT_EQ(results[2], "allowed");

  // Without vantle on PATH the plugin stands aside.
  options.env["PATH"] = "/usr/bin:/bin";
  r = run_program(node, {(m_dir / "driver.mjs").string(), (m_dir / "plugin.mjs").string(), commands}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[\"allowed\",\"allowed\",\"allowed\"]\n");

  // Installed where `vantle` is not on PATH, the plugin runs this program
  // by its full path, and refuses all the same.
  RunOptions install = options;
  install.cwd = m_dir.path().string();
  r = run_vantle({"install-hook", "opencode"}, install);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("`vantle` is not on PATH"), std::string::npos) << r.out;
  const std::string plugin = read_file(home() / ".config/opencode/plugin/vantle.js");
  EXPECT_NE(plugin.find("spawnSync(" + nlohmann::json(fs::canonical(vantle_binary()).string()).dump() + ","),
            std::string::npos)
      << plugin;
  fs::remove(m_dir / "plugin.mjs");
  fs::copy_file(home() / ".config/opencode/plugin/vantle.js", m_dir / "plugin.mjs");
  r = run_program(node, {(m_dir / "driver.mjs").string(), (m_dir / "plugin.mjs").string(), commands}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json full = nlohmann::json::parse(r.out);
  ASSERT_EQ(full.size(), 3u) << r.out;
  EXPECT_EQ(full[0].get<std::string>().rfind("refused: Don't poll GitHub in a loop", 0), 0u) << r.out;
  EXPECT_EQ(full[1], "allowed");
}

} // namespace
} // namespace vantle::test
