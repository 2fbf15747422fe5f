// `vantle hook AGENT` for every agent, through `run`: each agent's input
// shape, its refusal, and what it sees when the command is allowed.
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>
#include <unistd.h>

#include "agents/hook_agents.h"
#include "agents/hook_commands.h"
#include "cli/cli.h"
#include "store/paths.h"
#include "support/fakes.h"
#include "support/temp.h"
#include "util/json.h"

namespace vantle {
namespace {

// The refusal text as a JSON string.
constexpr std::string_view k_reason =
    R"("Don't poll GitHub in a loop: every agent shares one rate limit. vantle already watches PRs for you, at no API cost per agent:\n)"
    R"(  vantle wait <pr> --until done|green|checks|merged|review|change [--timeout 3600]\n)"
    R"(  vantle wait <owner/repo@sha> --until checks|green|deployed [--env production] [--workflow NAME]\n)"
    R"(  vantle state <pr>      (current state, instant)\n)"
    R"(  vantle list --ready    (your PRs ready to merge)\n)"
    R"(<pr> can be a URL, owner/repo#N, a nickname like 'backend #2814', or a number in this repo. Run it in the background (or ScheduleWakeup) if you need to keep working. One-off reads like `gh pr view` without a loop are fine.")";

// Carries its own JSON quotes, like k_reason, so denial can splice it in unescaped. It fills
// Cursor's two user fields, while the two agent fields get the long reason.
constexpr std::string_view k_cursor_note =
    R"("vantle refused a GitHub polling loop and told the agent to use `vantle wait`")";

// Builds the exact bytes expected on standard output: the tests compare whole strings, so key
// order, spacing and the closing line feed all count. An agent that matches no branch gets
// Cursor's form, so a new agent with another form needs a branch here.
std::string denial(std::string_view agent) {
  const std::string r(k_reason);
  if (agent == "claude" || agent == "codex" || agent == "qwen") {
    return R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":)" +
           r + "}}\n";
  }
  if (agent == "gemini") {
    // Its shell tool kills a command silent for 300 s: the reason says how a
    // wait keeps talking.
    std::string gemini = r.substr(0, r.size() - 1);
    // The substr above drops the closing JSON quote and this tail ends with one of its own, so the
    // result is a single string again. In the raw literal, \n stays two characters: the JSON
    // escape, not a line feed.
    gemini +=
        R"(\nGemini CLI kills a shell command that prints nothing for 300 seconds: run `vantle wait <PR> --until )"
        R"(<condition> --heartbeat 60` so that it prints a line every minute while it waits.")";
    return R"({"decision":"deny","reason":)" + gemini + "}\n";
  }
  if (agent == "opencode") {
    return R"({"decision":"deny","reason":)" + r + "}\n";
  }
  if (agent == "copilot") {
    return R"({"permissionDecision":"deny","permissionDecisionReason":)" + r + "}\n";
  }
  // Both spellings of the message keys are expected, in ascending byte order: agentMessage comes
  // before agent_message because M sorts below the underscore.
  const std::string u(k_cursor_note);
  return R"({"agentMessage":)" + r + R"(,"agent_message":)" + r + R"(,"permission":"deny","userMessage":)" + u +
         R"(,"user_message":)" + u + "}\n";
}

// Cursor alone is told in words that a command may run; for the others an allowance is no output
// at all, so one stray byte fails the test.
std::string allowance(std::string_view agent) { return agent == "cursor" ? "{\"permission\":\"allow\"}\n" : ""; }

// A shell tool call as each agent sends it, with the members it sends.
std::string shell_call(std::string_view agent, const std::string& command) {
  if (agent == "claude" || agent == "codex") {
    Json call = {{"session_id", "5f1c"}, {"transcript_path", "/tmp/t.jsonl"},
                 {"cwd", "/src/web"},    {"hook_event_name", "PreToolUse"},
                 {"tool_name", "Bash"},  {"tool_input", {{"command", command}, {"description", "Check the PR"}}}};
    // Codex gets Claude's shape plus two members, which must leave the answer unchanged.
    if (agent == "codex") {
      call["turn_id"] = "turn-7";
      call["model"] = "gpt-5";
    }
    return call.dump();
  }
  // The event name is the one member in which these two differ. Their denials differ as well: Qwen
  // gets the hookSpecificOutput form, Gemini a plain decision.
  if (agent == "gemini" || agent == "qwen") {
    return Json{{"session_id", "5f1c"},
                {"cwd", "/src/web"},
                {"hook_event_name", agent == "gemini" ? "BeforeTool" : "PreToolUse"},
                {"timestamp", "2026-12-01T10:00:00Z"},
                {"tool_name", "run_shell_command"},
                {"tool_input", {{"command", command}, {"description", "Check the PR"}}}}
        .dump();
  }
  // The inner dump makes toolArgs a string that itself holds JSON, so the command is reached only
  // by parsing twice.
  if (agent == "copilot") {
    // The arguments come as a JSON text.
    return Json{{"timestamp", 1764583200000},
                {"cwd", "/src/web"},
                {"toolName", "bash"},
                {"toolArgs", Json{{"command", command}, {"description", "Check the PR"}}.dump()}}
        .dump();
  }
  // The command stands at the top level with no tool name beside it, so a shell call cannot be
  // told by name here.
  if (agent == "cursor") {
    return Json{{"conversation_id", "c1"}, {"generation_id", "g1"}, {"hook_event_name", "beforeShellExecution"},
                {"command", command},      {"cwd", "/src/web"},     {"workspace_roots", {"/src/web"}}}
        .dump();
  }
  // The form for opencode, and for an agent that no branch above names.
  return Json{{"tool", "bash"}, {"args", {{"command", command}, {"description", "Check the PR"}}}}.dump();
}

// A call of some other tool (Cursor calls this hook for shell commands only:
// it gets another event's input).
std::string other_tool_call(std::string_view agent) {
  // The same command is refused in a shell call, so an allowance here proves that the tool's name
  // counts, not just the presence of a command.
  const std::string command = "gh pr checks 12 --watch";
  if (agent == "claude" || agent == "codex") {
    return Json{{"tool_name", "Read"}, {"tool_input", {{"file_path", "a.txt"}, {"command", command}}}}.dump();
  }
  if (agent == "gemini" || agent == "qwen") {
    return Json{{"tool_name", "read_file"}, {"tool_input", {{"absolute_path", "/a"}, {"command", command}}}}.dump();
  }
  if (agent == "copilot") {
    return Json{{"toolName", "view"}, {"toolArgs", Json{{"path", "a.txt"}, {"command", command}}.dump()}}.dump();
  }
  // Even for an event without a command, Cursor's expected answer is its permission object, not
  // silence.
  if (agent == "cursor") {
    return Json{{"hook_event_name", "beforeReadFile"}, {"file_path", "/src/web/a.txt"}}.dump();
  }
  return Json{{"tool", "read"}, {"args", {{"filePath", "a.txt"}, {"command", command}}}}.dump();
}

// allow and silent differ for Cursor alone: the first expects its permission object, the second
// empty output.
enum class Expect { deny, allow, silent };

struct Case {
  const char* what;
  // A function, since one case takes another shape for each agent. No value stands for input that
  // could not be read, which is not the same as an empty string: Cursor gets silence for the first
  // and an allowance for the second.
  std::function<std::optional<std::string>(std::string_view agent)> input;
  bool healthy;
  bool bad_config;
  Expect expect;
};

class HookAgents : public ::testing::Test {
protected:
  void set_healthy(bool healthy) {
    // Removed first, so that an unhealthy case has no status file at all, whatever the case before
    // it wrote.
    std::filesystem::remove(daemon_status_path());
    if (healthy) {
      // The poll times come from a fake clock, like the one the run is given, and the pid is the
      // test's own, so the status names a live process that has just polled.
      const double now = test::FakeIo().clock.now();
      test::write_file(daemon_status_path(),
                       Json{{"pid", ::getpid()}, {"last_poll_ok", now}, {"last_poll_done", now}}.dump());
    }
  }

  // gtest builds a new fixture, and with it a new TestHome, for each test. Within one test the
  // files stay from case to case, which is why the loop below rewrites them.
  test::TestHome m_home;
};

TEST_F(HookAgents, AnswerEachAgentInItsOwnForm) {
  // Shared by the refused, unhealthy and bad config cases, so their different answers can come
  // only from the daemon's state or the config.
  const std::string loop = "while true; do gh pr checks 12; sleep 30; done";
  const Case cases[] = {
      {"refused loop", [&](std::string_view a) { return shell_call(a, loop); }, true, false, Expect::deny},
      {"refused watch", [](std::string_view a) { return shell_call(a, "gh run watch 99"); }, true, false, Expect::deny},
      {"one-off read", [](std::string_view a) { return shell_call(a, "gh pr view 12"); }, true, false, Expect::allow},
      {"other tool", [](std::string_view a) { return other_tool_call(a); }, true, false, Expect::allow},
      {"not JSON", [](std::string_view) { return std::string("while true; do gh pr view 1; done"); }, true, false,
       Expect::allow},
      {"empty input", [](std::string_view) { return std::string(); }, true, false, Expect::allow},
      {"unhealthy daemon", [&](std::string_view a) { return shell_call(a, loop); }, false, false, Expect::allow},
      {"bad config", [&](std::string_view a) { return shell_call(a, loop); }, true, true, Expect::silent},
      {"unreadable input", [](std::string_view) { return std::nullopt; }, true, false, Expect::silent},
  };
  for (const Case& c : cases) {
    set_healthy(c.healthy);
    // Good cases write an empty file, or the broken text would leak onward: "unreadable input"
    // runs right after "bad config".
    test::write_file(m_home.config(), c.bad_config ? "interval = = 1\n" : "");
    for (std::string_view agent : k_hook_agents) {
      test::FakeIo fake;
      fake.input = test::StringInput(c.input(agent));
      const int status = run({"vantle", "hook", std::string(agent)}, fake.io);
      const std::string expected = c.expect == Expect::deny    ? denial(agent)
                                   : c.expect == Expect::allow ? allowance(agent)
                                                               : "";
      // A refusal travels in the output, not in the exit status, which is 0 even when the config
      // is broken.
      EXPECT_EQ(status, 0) << agent << ", " << c.what;
      EXPECT_EQ(fake.out.text(), expected) << agent << ", " << c.what;
      if (c.bad_config) {
        // The first line feed must be the last character, so a second line fails: "a\nb\n" has its
        // first at 1, while size less one is 3.
        EXPECT_EQ(fake.err.text().find('\n'), fake.err.text().size() - 1) << agent << ": " << fake.err.text();
      } else {
        EXPECT_EQ(fake.err.text(), "") << agent << ", " << c.what;
      }
    }
  }
}

// Where each agent keeps the command, and shapes that are not a shell call.
TEST_F(HookAgents, ReadTheCommandWhereEachAgentPutsIt) {
  // Without a healthy daemon even a polling command is allowed, and the refused rows below would
  // fail.
  set_healthy(true);
  const std::string watch = "gh pr checks 12 --watch";
  // The rows pin that tool names match by case ("bash" is Copilot's, "Bash" is not) and by agent
  // (run_shell_command counts for Qwen, not for Claude). In the Codex row tool_name appears twice,
  // and such input is expected to be let through.
  const struct {
    const char* agent;
    std::string input;
    bool refused;
  } cases[] = {
      {"copilot", Json{{"toolName", "bash"}, {"toolArgs", {{"command", watch}}}}.dump(), true}, // an object
      {"copilot", Json{{"toolName", "bash"}, {"toolArgs", "{\"command\":"}}.dump(), false},     // a broken text
      {"copilot", Json{{"toolName", "bash"}, {"toolArgs", Json{{"cmd", watch}}.dump()}}.dump(), false},
      {"copilot", Json{{"toolName", "Bash"}, {"toolArgs", {{"command", watch}}}}.dump(), false},
      {"copilot", Json{{"tool_name", "Bash"}, {"tool_input", {{"command", watch}}}}.dump(), false},
      {"gemini", Json{{"tool_name", "Bash"}, {"tool_input", {{"command", watch}}}}.dump(), false},
      {"qwen", Json{{"tool_name", "run_shell_command"}, {"tool_input", {{"command", watch}}}}.dump(), true},
      {"claude", Json{{"tool_name", "run_shell_command"}, {"tool_input", {{"command", watch}}}}.dump(), false},
      {"cursor", Json{{"command", watch}}.dump(), true},
      {"cursor", Json{{"command", {watch}}}.dump(), false},
      {"cursor", Json::array({watch}).dump(), false},
      {"opencode", Json{{"tool", "bash"}, {"args", {{"command", watch}}}}.dump(), true},
      {"opencode", Json{{"tool", "bash"}, {"args", watch}}.dump(), false},
      {"opencode", Json{{"tool", "shell"}, {"args", {{"command", watch}}}}.dump(), false},
      {"codex", R"({"tool_name":"Bash","tool_input":{"command":"gh run watch"},"tool_name":"Bash"})", false},
  };
  for (const auto& c : cases) {
    test::FakeIo fake;
    fake.input = test::StringInput(c.input);
    EXPECT_EQ(run({"vantle", "hook", c.agent}, fake.io), 0);
    EXPECT_EQ(fake.out.text(), c.refused ? denial(c.agent) : allowance(c.agent)) << c.agent << ": " << c.input;
  }
}

// Fails by exception, where the unreadable case above returns no value: that one leaves standard
// error empty, this one must put a line there.
class ThrowingInput final : public Input {
public:
  std::optional<std::string> read_all() override { throw std::runtime_error("standard input went away"); }
};

// An internal error is the hook's own trouble: one line on standard error,
// nothing the agent could take for an answer, status 0.
TEST_F(HookAgents, SurviveAnInternalError) {
  for (std::string_view agent : k_hook_agents) {
    test::FakeIo fake;
    ThrowingInput input;
    // Put together by hand to swap in the throwing input; output, errors and clock are still the
    // fake's, so the checks below can read them.
    Io io{fake.out, fake.err, fake.clock, input};
    // Called directly with a default Config, so neither the command line nor a config file plays a
    // part in the outcome.
    const Result<int, std::string> result = run_hook(std::string(agent), Config{}, io);
    // An ASSERT, because the next line dereferences the result; a failure ends the test and skips
    // the remaining agents.
    ASSERT_TRUE(result.ok()) << agent;
    EXPECT_EQ(*result, 0) << agent;
    EXPECT_EQ(fake.out.text(), "") << agent;
    EXPECT_EQ(fake.err.text(), "vantle: hook: standard input went away\n") << agent;
  }
}

} // namespace
} // namespace vantle
