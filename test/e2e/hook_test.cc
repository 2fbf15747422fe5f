// The agent hook as the agent runs it: JSON on standard input, at most one
// line of JSON on standard output, always status 0.
#include <chrono>
#include <ctime>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/binary.h"
#include "support/temp.h"

namespace vantle::test {
namespace {

class HookBinary : public ::testing::Test {
protected:
  RunResult hook(const std::string& input, const std::string& agent = "claude") {
    RunOptions options;
    options.env["HOME"] = m_dir.path().string();
    options.env["VANTLE_HOME"] = (m_dir / "state").string();
    options.env["VANTLE_CONFIG"] = (m_dir / "config.toml").string();
    options.input = input;
    return run_vantle({"hook", agent}, options);
  }
  void healthy() {
    const auto now = std::to_string(std::time(nullptr));
    write_file(m_dir / "state/daemon.json", "{\"last_poll_done\": " + now + ", \"last_poll_ok\": " + now +
                                                ", \"pid\": " + std::to_string(::getpid()) + "}");
  }
  static std::string bash(const std::string& command_json) {
    return R"({"session_id":"abc","tool_name":"Bash","tool_input":{"command":)" + command_json + "}}";
  }

  TempDir m_dir;
};

TEST_F(HookBinary, RefusesAPollingLoop) {
  healthy();
  RunResult r = hook(bash(R"("while true; do gh pr view 12; sleep 30; done")"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind(R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny",)"
                        R"("permissionDecisionReason":"Don't poll GitHub in a loop: every agent shares one rate )",
                        0),
            0u)
      << r.out;
  const std::string end = R"(One-off reads like `gh pr view` without a loop are fine."}})"
                          "\n";
  ASSERT_GT(r.out.size(), end.size());
  EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1); // one line

  for (const std::string& input : {bash(R"("gh pr view 12")"), std::string("{"), std::string()}) {
    RunResult quiet = hook(input);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "") << input;
    EXPECT_EQ(quiet.err, "") << input;
  }
}

TEST_F(HookBinary, SilentWithoutAHealthyDaemon) {
  RunResult none = hook(bash(R"("gh pr checks 12 --watch")"));
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  write_file(m_dir / "state/daemon.json", R"({"last_poll_ok": 1700000000, "pid": 1})");
  RunResult stale = hook(bash(R"("gh pr checks 12 --watch")"));
  EXPECT_EQ(stale.status, 0);
  EXPECT_EQ(stale.out, "");
}

TEST_F(HookBinary, AnswersAHugeCommandQuickly) {
  healthy();
  // Every piece of a refusal is there, but never in an order that makes one:
  // a backtracking matcher would try each of the many starts to the end.
  std::string heredoc = "\"cat > big.txt <<'EOF'\\nxsleepx xwatchx\\n";
  while (heredoc.size() < 5'000'000) {
    heredoc += "( gh pr checks a ( while x ";
  }
  heredoc += "\\nEOF\\n\"";
  const auto start = std::chrono::steady_clock::now();
  RunResult r = hook(bash(heredoc));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // A bound that only a hang breaks (an unlimited backtracking search takes
  // hours here), not a speed goal: bench/startup measures the hook's speed.
  EXPECT_LT(took.count(), 30.0);

  // A real polling loop ahead of half a megabyte of text is still refused.
  std::string loop = R"("while true; do gh pr view 1; sleep 30; done\n)";
  while (loop.size() < 500'000) {
    loop += "plain text line\\n";
  }
  RunResult refused = hook(bash(loop + "\""));
  EXPECT_EQ(refused.status, 0);
  EXPECT_NE(refused.out, "");
}

// Each agent's shell call, refused in its own words; and a broken
// config.toml, which must never turn the hook into a refusal (every agent
// takes exit status 2 for one).
TEST_F(HookBinary, EveryAgentIsAnsweredAndABadConfigNeverBlocks) {
  healthy();
  const std::string loop = R"("while sleep 30; do gh pr view 1; done")";
  const std::pair<std::string, std::string> cases[] = {
      {"claude", bash(loop)},
      {"codex", R"({"turn_id":"t1","tool_name":"Bash","tool_input":{"command":)" + loop + "}}"},
      {"gemini",
       R"({"hook_event_name":"BeforeTool","tool_name":"run_shell_command","tool_input":{"command":)" + loop + "}}"},
      {"copilot", R"({"toolName":"bash","toolArgs":"{\"command\":\"while sleep 30; do gh pr view 1; done\"}"})"},
      {"cursor", R"({"hook_event_name":"beforeShellExecution","command":)" + loop + "}"},
      {"qwen", R"({"tool_name":"run_shell_command","tool_input":{"command":)" + loop + "}}"},
      {"opencode", R"({"tool":"bash","args":{"command":)" + loop + "}}"},
  };
  for (const auto& [agent, input] : cases) {
    RunResult r = hook(input, agent);
    EXPECT_EQ(r.status, 0) << agent;
    EXPECT_EQ(r.err, "") << agent;
    EXPECT_NE(r.out.find("deny"), std::string::npos) << agent << ": " << r.out;
    EXPECT_NE(r.out.find("Don't poll GitHub in a loop"), std::string::npos) << agent << ": " << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << agent; // one line
  }
  write_file(m_dir / "config.toml", "interval = [\n");
  for (const auto& [agent, input] : cases) {
    RunResult r = hook(input, agent);
    EXPECT_EQ(r.status, 0) << agent;
    EXPECT_EQ(r.out, "") << agent;
    EXPECT_NE(r.err.find("bad config"), std::string::npos) << agent << ": " << r.err;
  }
  RunOptions others;
  others.env = {{"HOME", m_dir.path().string()},
                {"VANTLE_HOME", (m_dir / "state").string()},
                {"VANTLE_CONFIG", (m_dir / "config.toml").string()}};
  EXPECT_EQ(run_vantle({"status"}, others).status, 2); // every other command still stops
}

// Whatever goes wrong with the hook's own command line or configuration,
// it allows: status 0, nothing on standard output (what allows for every
// agent), one line on standard error. Each agent's input form is sent, and
// read, so that the agent never writes into a closed pipe.
TEST_F(HookBinary, ItsOwnFailuresAllowForEveryAgent) {
  healthy();
  const std::vector<std::string> inputs = {
      bash(R"("gh pr checks 12 --watch")"),
      R"({"hook_event_name":"BeforeTool","tool_name":"run_shell_command","tool_input":{"command":"gh run watch"}})",
      R"({"toolName":"bash","toolArgs":"{\"command\":\"gh run watch\"}"})",
      R"({"hook_event_name":"beforeShellExecution","command":"gh run watch"})",
      std::string(200000, 'x'),
  };
  const std::vector<std::vector<std::string>> commands = {
      {"hook"},
      {"hook", "Claude"},
      {"hook", "claudex"},
      {"hook", ""},
      {"hook", "claude", "extra"},
      {"hook", "--bogus", "claude"},
      {"hook", "gemini", "--project"},
  };
  for (const auto& args : commands) {
    for (const std::string& input : inputs) {
      RunOptions options;
      options.env["HOME"] = m_dir.path().string();
      options.env["VANTLE_HOME"] = (m_dir / "state").string();
      options.env["VANTLE_CONFIG"] = (m_dir / "config.toml").string();
      options.input = input;
      RunResult r = run_vantle(args, options);
      const std::string shown = args.size() > 1 ? args[1] : "";
      EXPECT_EQ(r.status, 0) << shown;
      EXPECT_EQ(r.out, "") << shown;
      ASSERT_FALSE(r.err.empty()) << shown;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
      EXPECT_EQ(r.err.rfind("vantle: hook: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find("allows every command"), std::string::npos) << r.err;
    }
  }
  // A bad configuration, for each agent that is named right.
  write_file(m_dir / "config.toml", "interval = [\n");
  for (const char* agent : {"claude", "codex", "gemini", "copilot", "cursor", "qwen", "opencode"}) {
    RunResult r = hook(inputs[0], agent);
    EXPECT_EQ(r.status, 0) << agent;
    EXPECT_EQ(r.out, "") << agent;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find("allows every command"), std::string::npos) << r.err;
  }
  // Help is still help.
  RunOptions options;
  options.env["VANTLE_CONFIG"] = (m_dir / "none.toml").string();
  RunResult help = run_vantle({"hook", "--help"}, options);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage"), std::string::npos) << help.out;
}

} // namespace
} // namespace vantle::test
