#include "agents/hook.h"

#include <chrono>

#include <gtest/gtest.h>
#include <unistd.h>

#include "agents/hook_commands.h"
#include "store/paths.h"
#include "support/fakes.h"
#include "support/temp.h"
#include "util/json.h"

namespace vantle {
namespace {

using test::FakeIo;

TEST(Hook, DecidesOnShellCommands) {
  const std::pair<const char*, bool> cases[] = {
      {"gh pr checks 12 --watch", true},
      {"cd repo && gh run watch", true},
      {"rtk proxy gh pr checks --watch", true},
      {"rtk gh run watch 99", true},
      {"time gh run watch 99", true},
      {"while true; do gh pr view 12; sleep 30; done", true},
      {"for i in 1 2 3; do make test; sleep 1; done", false},
      {"gh pr view 12", false},
      {"watch -n 10 gh pr status", true},
      {"watch gh api repos/acme/web/pulls", true},
      {"VANTLE_ALLOW=1 gh pr checks --watch", false},
      {"VANTLE_ALLOW=1 while true; do gh pr view 12; sleep 30; done", false},
      {"until gh pr checks 3; do sleep 10; done", true},
      {"while true; do gh api repos/acme/web; sleep 5; done", true},
      {"while true\ndo\n  gh pr view 12\n  sleep 30\ndone", true},
      {"echo start\nwatch -n 5 curl -s localhost\ngh pr view 1", true}, // every line start counts
      {"gh\u2003pr checks 12 --watch", true},                           // Unicode white space
      // Started in the background it is still a polling loop.
      {"(while true; do gh pr view 1; sleep 30; done) &", true},
      {"nohup sh -c ':; until gh pr checks 1; do sleep 30; done' &", true},
      // Quoted text is not a command ...
      {"echo \"gh pr checks --watch\"", false},
      {"echo \"while true; do gh pr view 1; sleep 30; done\"", false},
      // ... unless a separator inside the quotes makes it look like one.
      {"echo \"done; gh pr checks --watch\"", true},
      {"for pr in 1 2; do gh pr view $pr; done", false},
      {"sleep 60 && gh pr view 12", false},
      {"gh pr checks 12 | grep --watch", false},
      {"", false},

      // Loops as agents write them.
      {"while sleep 30; do gh pr view 1; done", true}, // the sleep is the loop's condition
      {"while sleep 5; do gh api repos/acme/web; done", true},
      {"until gh pr checks 12; do /bin/sleep 20; done", true},
      {"until gh pr checks 12; do command sleep 20; done", true},
      {"for i in $(seq 30); do gh pr checks 12 && break; /usr/bin/sleep 20; done", true},
      {"for i in $(seq 30); do gh pr checks 12 && break; command sleep 20; done", true},
      {"bash -c 'while true; do gh pr view 1; sleep 30; done'", true},
      {"sh -c 'while true; do gh pr view 1; sleep 30; done'", true},
      {"zsh -c 'while true; do gh pr view 1; sleep 30; done'", true},
      {"bash -lc \"until gh pr checks 1; do sleep 30; done\"", true},
      {"nohup bash -c 'while true; do gh pr view 1; sleep 30; done' &", true},
      {"bash -c 'gh pr checks 12 --watch'", true},
      {"env gh pr checks 12 --watch", true},
      {"env -u GH_TOKEN_X GH_PAGER=cat gh run watch 7", true},
      {"for i in 1 2 3; do env gh pr view 1; sleep 5; done", true},
      {"GH_PAGER= gh pr checks 12 --watch", true},
      {"for i in 1 2 3; do GH_PAGER= gh pr view 1; sleep 5; done", true},
      {"for i in 1 2 3; do GH_PAGER='less -R' NO_COLOR=1 gh pr view 1; sleep 5; done", true},
      {"for i in 1 2 3; do time gh pr view 1; sleep 5; done", true},
      {"for i in 1 2 3; do time -p gh pr view 1; sleep 5; done", true},
      {"timeout 600 gh pr checks 12 --watch", true},
      {"/usr/bin/gh pr checks 12 --watch", true},
      {"while true; do gh pr checks 12; done", true}, // no sleep: the hardest on the budget
      {"while :; do gh run view 99; done", true},
      {"until gh pr checks 12; do :; done", true},
      {"for ((;;)); do gh pr view 1; done", true},
      {"if true; then while true; do gh pr view 1; done; fi", true},

      // Allowed: one-off reads, loops that never call `gh`, loops that go
      // through a list once, and text that only mentions commands.
      {"gh pr list --json number -q '.[].number' | while read n; do gh pr view $n; done", false},
      {"while IFS= read -r pr; do gh pr view \"$pr\"; done < prs.txt", false},
      {"for ((i = 0; i < 3; i++)); do gh pr view $i; done", false},
      {"while true; do make test; sleep 5; done", false},
      {"while ! curl -sf localhost:8080/health; do sleep 1; done", false},
      {"until [ -f done.txt ]; do sleep 1; done && gh pr create --fill", false},
      {"env gh pr view 12", false},
      {"GH_PAGER= gh pr view 12", false},
      {"time gh pr view 12", false},
      {"bash -c 'gh pr view 1'", false},
      {"echo gh pr checks --watch", false},
      {"echo env gh run watch", false},
      {"env | grep GH_", false},
      {"command -v gh", false},
      {"git log --grep while; gh pr view 1", false}, // no loop keyword at a command start
      {"VANTLE_ALLOW=1 while true; do gh pr checks 12; done", false},
      {"VANTLE_ALLOW=1 bash -c 'while sleep 30; do gh pr view 1; done'", false},
  };
  for (const auto& [command, refused] : cases) {
    const std::optional<std::string> answer = check_command(command);
    EXPECT_EQ(answer.has_value(), refused) << command;
    if (answer) {
      EXPECT_EQ(*answer, refusal_text());
    }
  }
}

// With any host but github.com the last line says which host owner/repo#N
// means and how the others are named; the rest of the text stays as it is.
TEST(Hook, RefusalNamesTheConfiguredHosts) {
  const std::string plain = refusal_text();
  const std::string_view form = "<pr> can be a URL, owner/repo#N, ";
  const std::size_t at = plain.find(form);
  ASSERT_NE(at, std::string::npos);
  const auto with_forms = [&](const std::string& forms) {
    return plain.substr(0, at) + "<pr> can be a URL, " + forms + ", " + plain.substr(at + form.size());
  };
  const struct {
    std::vector<std::string> hosts;
    std::string text;
  } cases[] = {
      {{"github.com"}, plain},
      {{}, plain},
      {{"ghe.example.com"}, with_forms("owner/repo#N (on ghe.example.com)")},
      {{"github.com", "ghe.example.com"}, with_forms("owner/repo#N (on github.com), ghe.example.com/owner/repo#N")},
      {{"ghe.example.com", "github.com", "acme.ghe.com"},
       with_forms("owner/repo#N (on ghe.example.com), github.com/owner/repo#N, acme.ghe.com/owner/repo#N")},
  };
  for (const auto& c : cases) {
    const std::string label = c.hosts.empty() ? "(none)" : c.hosts.front();
    EXPECT_EQ(refusal_text(c.hosts), c.text) << label;
    EXPECT_EQ(check_command("gh pr checks 12 --watch", c.hosts), c.text) << label;
    EXPECT_EQ(check_command("gh pr view 12", c.hosts), std::nullopt) << label;
  }
}

// Several megabytes of command, plain or built to make a backtracking
// matcher go quadratic, are decided without hanging; what cannot be decided within
// the match limit is allowed, never refused.
TEST(Hook, HugeCommandsAreDecidedWithoutHanging) {
  const auto repeat = [](std::string head, const std::string& unit, const std::string& tail) {
    while (head.size() < 5'000'000) {
      head += unit;
    }
    return head + tail;
  };
  const std::pair<std::string, bool> cases[] = {
      {repeat("cat > notes.md <<'EOF'\n", "while the build runs, nothing here waits at all\n", "EOF\n"), false},
      {repeat("cat <<'EOF'\nsleep watch\n", "( gh pr checks a ", "\nEOF\n"), false},
      {repeat("cat <<'EOF'\nsleep\n", "| while true ", "\nEOF\n"), false},
      {repeat("cat <<'EOF'\nwatch gh\n", "( watch a ", "\nEOF\n"), false},
      // A real loop ahead of megabytes of text is found before the limit.
      {repeat("while true; do gh pr view 1; sleep 30; done\n", "x", ""), true},
      {repeat("cat <<'EOF'\n", "not a loop\n", "EOF\ngh pr checks 3 --watch\n"), false},
      {"while true; do gh pr view 1; sleep 30; done\ncat <<'EOF'\n" + std::string(200'000, 'x') + "\nEOF\n", true},
      {repeat("", "x", "\ngh pr checks 3 --watch\n").substr(4'800'000), true},
  };
  for (const auto& [command, refused] : cases) {
    const auto start = std::chrono::steady_clock::now();
    const bool answer = check_command(command).has_value();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer, refused) << command.substr(0, 60);
    // Only a hang fails here; how fast the hook decides is measured in bench/.
    EXPECT_LT(took.count(), 30.0) << command.substr(0, 60);
  }
}

constexpr std::string_view k_refusal_line =
    R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":)"
    R"("Don't poll GitHub in a loop: every agent shares one rate limit. vantle already watches PRs for you, at no API cost per agent:\n)"
    R"(  vantle wait <pr> --until done|green|checks|merged|review|change [--timeout 3600]\n)"
    R"(  vantle wait <owner/repo@sha> --until checks|green|deployed [--env production] [--workflow NAME]\n)"
    R"(  vantle state <pr>      (current state, instant)\n)"
    R"(  vantle list --ready    (your PRs ready to merge)\n)"
    R"(<pr> can be a URL, owner/repo#N, a nickname like 'backend #2814', or a number in this repo. Run it in the background (or ScheduleWakeup) if you need to keep working. One-off reads like `gh pr view` without a loop are fine."}})"
    "\n";

class HookCommand : public ::testing::Test {
protected:
  void write_status(const Json& status) { test::write_file(daemon_status_path(), status.dump()); }
  void healthy() {
    const double now = FakeIo().clock.now();
    write_status({{"pid", ::getpid()}, {"last_poll_ok", now}, {"last_poll_done", now}});
  }

  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };
  Outcome hook(std::optional<std::string> input, const Config& config = Config{}) {
    FakeIo fake;
    fake.input = test::StringInput(std::move(input));
    Result<int, std::string> result = run_hook("claude", config, fake.io);
    return {result ? *result : -1, fake.out.text(), fake.err.text()};
  }
  static std::string bash(std::string_view command) {
    return Json{{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}, {"session_id", "s"}}.dump();
  }

  test::TestHome m_home;
};

TEST_F(HookCommand, RefusesWithOneJsonLine) {
  healthy();
  const Outcome refused = hook(bash("gh pr checks 12 --watch"));
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.out, k_refusal_line);
  EXPECT_EQ(refused.err, "");

  const Outcome allowed = hook(bash("gh pr view 12"));
  EXPECT_EQ(allowed.status, 0);
  EXPECT_EQ(allowed.out, "");
}

TEST_F(HookCommand, RefusalFollowsTheConfiguredHosts) {
  healthy();
  Config config;
  config.hosts = {"github.com", "ghe.example.com"};
  const Outcome refused = hook(bash("gh pr checks 12 --watch"), config);
  const std::optional<Json> line = parse_json_strict(refused.out);
  ASSERT_TRUE(line) << refused.out;
  EXPECT_EQ((*line)["hookSpecificOutput"]["permissionDecisionReason"], refusal_text(config.hosts));
  EXPECT_NE(refused.out.find("ghe.example.com/owner/repo#N"), std::string::npos) << refused.out;
}

TEST_F(HookCommand, SilentOnAnythingElse) {
  healthy();
  const std::optional<std::string> inputs[] = {
      std::nullopt, // standard input could not be read
      "",
      "not json",
      bash("gh pr checks 12 --watch") + "{",
      "[\"Bash\"]",
      R"({"tool_name":"Read","tool_input":{"command":"gh pr checks 12 --watch"}})",
      R"({"tool_name":"bash","tool_input":{"command":"gh pr checks 12 --watch"}})",
      R"({"tool_name":["Bash"],"tool_input":{"command":"gh pr checks 12 --watch"}})",
      R"({"tool_input":{"command":"gh pr checks 12 --watch"}})",
      R"({"tool_name":"Bash"})",
      R"({"tool_name":"Bash","tool_input":"gh pr checks 12 --watch"})",
      R"({"tool_name":"Bash","tool_input":{"command":["gh pr checks 12 --watch"]}})",
      R"({"tool_name":"Bash","tool_input":{"cmd":"gh pr checks 12 --watch"}})",
  };
  for (const std::optional<std::string>& input : inputs) {
    const Outcome outcome = hook(input);
    EXPECT_EQ(outcome.status, 0) << input.value_or("(unreadable)");
    EXPECT_EQ(outcome.out, "") << input.value_or("(unreadable)");
    EXPECT_EQ(outcome.err, "") << input.value_or("(unreadable)");
  }
}

TEST_F(HookCommand, NeverRefusesWithoutAHealthyDaemon) {
  const double now = FakeIo().clock.now();
  const std::optional<Json> statuses[] = {
      std::nullopt, // no daemon.json
      Json{{"pid", ::getpid()}, {"last_poll_ok", now - 301}, {"last_poll_done", now - 300}},
      Json{{"pid", 0}, {"polling_since", now - 10}, {"last_poll_ok", now - 3600}},
  };
  for (const std::optional<Json>& status : statuses) {
    if (status) {
      write_status(*status);
    }
    const Outcome outcome = hook(bash("while true; do gh pr view 12; sleep 30; done"));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "") << (status ? status->dump() : "(none)");
  }
  // A daemon in the middle of a poll counts as healthy.
  write_status({{"pid", ::getpid()}, {"polling_since", now - 10}, {"last_poll_ok", now - 3600}});
  EXPECT_EQ(hook(bash("while true; do gh pr view 12; sleep 30; done")).out, k_refusal_line);
}

} // namespace
} // namespace vantle
