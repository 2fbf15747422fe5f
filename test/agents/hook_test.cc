/*
 * Checks the hook that stops agents from polling GitHub, first as a decision on a command string
 * and then as a complete run. check_command returns the refusal text for a command that would poll
 * and nothing for one that may go ahead; the Hook tests feed it shell text, host lists and very
 * large input. The HookCommand tests wrap a command in the agent's JSON, hand it to run_hook over
 * fake input and output, and compare exit status and printed text. There the daemon's status file
 * matters as well: a polling command is refused only while that file describes a healthy daemon,
 * so tests that expect a refusal write it first.
 */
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
  // True means refused. What counts is repeated reading of GitHub, not a gh call as such. "for pr
  // in 1 2; do gh pr view $pr; done" goes through a list once and passes, while three rounds of
  // the same view with a sleep between them are refused. An endless loop is refused even without a
  // sleep. A loop around gh pr create or gh auth status passes, as does one that reads some other
  // host. A change to the rules should keep such neighbouring rows apart.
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
      // ... whatever separators it holds.
      {"echo \"done; gh pr checks --watch\"", false},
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
      // The one-off commands an answer after red suggests.
      {"gh run rerun 123 --failed", false},
      {"gh run rerun 123456 --failed && vantle wait 12 --until required", false},
      {"gh run view 123 --log-failed", false},
      {"command -v gh", false},
      {"git log --grep while; gh pr view 1", false}, // no loop keyword at a command start
      {"VANTLE_ALLOW=1 while true; do gh pr checks 12; done", false},
      {"VANTLE_ALLOW=1 bash -c 'while sleep 30; do gh pr view 1; done'", false},

      // Read as the shell reads it: flags anywhere, prefixes with their
      // options, quotes and escapes around the program's name.
      {"gh pr -R o/r checks 12 --watch", true},
      {"gh pr checks --watch -R o/r 12", true},
      {"gh --repo o/r run watch 7", true},
      {"nice gh pr checks 12 --watch", true},
      {"nice -n 5 gh run watch 7", true},
      {"timeout 30 gh run watch 7", true},
      {"timeout -s KILL 30s gh run watch 7", true},
      {"env -i A=b gh pr checks 1 --watch", true},
      {"stdbuf -oL gh run watch 7", true},
      {"sudo -u me gh run watch 7", true},
      {"exec gh run watch 7", true},
      {"command gh run watch 7", true},
      {"builtin command nohup gh run watch 7", true},
      {"\"gh\" pr checks 12 --watch", true},
      {"'gh' run watch 7", true},
      {"\\gh run watch 7", true},
      {"g\"h\" run watch 7", true},
      {"X=1 Y='a b' gh run watch 7", true},
      {"script -qc 'gh run watch 7' /dev/null", true},
      {"watch -n 5 'gh pr view 1'", true},
      {"watch -d -n 5 gh issue list", true},
      // Texts run again: eval, sh -c under xargs, a shell fed a here-document.
      {"eval 'while true; do gh pr view 1; sleep 5; done'", true},
      {"seq 100 | xargs -I{} sh -c 'gh api repos/o/r/pulls/1; sleep 5'", true},
      {"yes | xargs -n1 gh pr view", true},
      {"seq 100 | while read i; do gh pr view 1; done", true},
      {"bash <<'EOF'\nwhile true; do gh pr view 1; sleep 5; done\nEOF", true},
      {"bash <<< 'until gh pr checks 1; do sleep 9; done'", true},
      {"sh -o pipefail -c 'while :; do gh run list; done'", true},
      // Other readers of GitHub, and other reads.
      {"while true; do curl -s https://api.github.com/repos/o/r/pulls/1; sleep 10; done", true},
      {"for i in $(seq 20); do wget -qO- api.github.com/repos/o/r; sleep 3; done", true},
      {"while true; do hub ci-status; sleep 10; done", true},
      {"while true; do gh issue view 3; sleep 10; done", true},
      {"while true; do gh search prs --author @me; sleep 10; done", true},
      {"while true; do gh release list; sleep 60; done", true},
      // Loops of every form.
      {"until false; do gh pr view 1; done", true},
      {"for ((;;)) { gh pr view 1; }", true},
      {"for ((i = 0; ; i++)); do gh pr view 1; done", true},
      {"repeat 100 do gh pr view 1; sleep 5; done", true},
      {"select x in a b; do gh pr view 1; done", true},
      {"f(){ gh pr checks 12 || { sleep 10; f; }; }; f", true},
      {"function poll { gh pr view 1; sleep 5; poll; }\npoll", true},
      {"a(){ gh pr view 1; b; }; b(){ sleep 5; a; }; a", true},
      {"check(){ gh pr checks 12; }; while true; do check; sleep 30; done", true},
      {"while [ \"$(gh pr view 1 --json state -q .state)\" = OPEN ]; do sleep 30; done", true},
      {"while true; do echo `gh pr view 1`; sleep 5; done", true},
      {"while true; do diff <(gh pr diff 1) old.diff; sleep 5; done", true},
      {"case $x in a) while true; do gh pr view 1; done;; esac", true},
      {"while true; do\n  cat <<EOF\n$(gh pr view 1)\nEOF\n  sleep 5\ndone", true},
      // Interpreters with a loop or timer and a call of gh or the API.
      {"perl -e 'while(1){system(\"gh pr view 1\");sleep 10}'", true},
      {"python3 -c 'import subprocess,time\nwhile True:\n  subprocess.run([\"gh\",\"pr\",\"view\",\"1\"])\n  "
       "time.sleep(5)'",
       true},
      {"node -e 'setInterval(() => require(\"child_process\").execSync(\"gh pr view 1\"), 5000)'", true},
      {"ruby -e 'loop { system(\"gh pr checks 1\"); sleep 5 }'", true},
      {"python3 - <<'EOF'\nimport requests, time\nwhile True:\n    requests.get('https://api.github.com/x')\nEOF",
       true},
      // A command that cannot be read to its end is judged on its beginning.
      {"while true; do gh pr view 1; sleep 5", true},
      {"gh run watch 7 'unterminated", true},

      // Allowed: quoted words are data, one-off or bounded reads, writes,
      // loops over other hosts, interpreters without a loop.
      {"git commit -m \"ci: stop polling; gh run watch is no longer used\"", false},
      {"git commit -m 'while true; do gh pr view 1; sleep 5; done'", false},
      {"cat <<'EOF'\nwhile true; do gh pr view 1; sleep 5; done\nEOF", false},
      {"echo 'unterminated; gh run watch 7", false},
      {"bash -c \"echo 'gh run watch 7'\"", false},
      {"while read -r n; do gh pr view \"$n\"; done < <(gh pr list)", false},
      {"gh pr list | xargs -n1 gh pr view", false},
      {"seq 3 | xargs -n1 echo; gh pr view 1", false},
      {"for i in 1 2 3; do gh pr create --fill; sleep 1; done", false},
      {"while true; do gh auth status; sleep 5; done", false},
      {"while true; do curl -s localhost:8080/api/x; sleep 1; done", false},
      {"while true; do curl -s https://notapi.github.com.evil/x; sleep 1; done", false},
      {"f(){ gh pr view 1; }; f; f", false},
      {"f(){ while true; do gh pr view 1; sleep 5; done; }", false}, // defined, never called
      {"timeout 30 gh pr view 1", false},
      {"nice -n 5 gh pr checks 12", false},
      {"command -v gh && gh pr view 1", false},
      {"watch -n 5 make test", false},
      {"python3 -c 'print(\"gh\")'", false},
      {"python3 -c 'for x in range(3): print(x)'", false},
      {"perl -e 'sleep 1'", false},
      {"gh pr view 1 --json body -q .body | grep -c 'gh run watch'", false},
      {"gh pr comment 1 --body 'use gh pr checks --watch'", false},
  };
  // Several rows differ only in whether a text gets run. A loop in a here-document is data for cat
  // but a script for bash, and a quoted loop is harmless after echo but not after eval or sh -c.
  // Functions follow the same idea: a polling loop that is defined and never called passes, while
  // a function that reads a pull request, sleeps and calls itself is refused.
  for (const auto& [command, refused] : cases) {
    // The presence of a value is the verdict, so an allowed command must give nullopt, not an
    // empty string.
    const std::optional<std::string> answer = check_command(command);
    EXPECT_EQ(answer.has_value(), refused) << command;
    if (answer) {
      // The answer does not depend on which rule matched: without a host list, every refusal
      // carries the same default text.
      EXPECT_EQ(*answer, refusal_text());
    }
  }
}

// With any host but github.com the last line says which host owner/repo#N
// means and how the others are named; the rest of the text stays as it is.
TEST(Hook, RefusalNamesTheConfiguredHosts) {
  const std::string plain = refusal_text();
  // The trailing comma and space belong to the searched form, so with_forms has to put them back
  // after its replacement.
  const std::string_view form = "<pr> can be a URL, owner/repo#N, ";
  const std::size_t at = plain.find(form);
  // Must stop the test here: with npos the substr calls below would cut at a meaningless position
  // or throw.
  ASSERT_NE(at, std::string::npos);
  // Builds the expected text by swapping only the part about owner/repo#N, so a change anywhere
  // else in the refusal shows up as a difference. For the single host ghe.example.com the result
  // reads "<pr> can be a URL, owner/repo#N (on ghe.example.com), " and then continues as in the
  // plain text.
  const auto with_forms = [&](const std::string& forms) {
    return plain.substr(0, at) + "<pr> can be a URL, " + forms + ", " + plain.substr(at + form.size());
  };
  // The first host in the list is the one a bare owner/repo#N refers to; the others need their
  // name in front, in the order configured. An empty list gives the same text as github.com alone.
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
    // The empty list is one of the cases, and front() on an empty vector is undefined.
    const std::string label = c.hosts.empty() ? "(none)" : c.hosts.front();
    EXPECT_EQ(refusal_text(c.hosts), c.text) << label;
    EXPECT_EQ(check_command("gh pr checks 12 --watch", c.hosts), c.text) << label;
    // The host list changes the wording of a refusal and must not turn a one-off read into one.
    EXPECT_EQ(check_command("gh pr view 12", c.hosts), std::nullopt) << label;
  }
}

// Several megabytes of command, plain or built to make a backtracking
// matcher go quadratic, are decided without hanging; what cannot be decided within
// the match limit is allowed, never refused.
// The API of a configured enterprise host counts as GitHub, as HOST/api/ or
// api.HOST; without it in the configuration it is any other host.
TEST(Hook, ApiHostsFollowTheConfiguration) {
  const std::vector<std::string> enterprise = {"github.com", "ghe.example.com", "acme.ghe.com"};
  // Each command is judged twice, without a host list and with the enterprise one. The row for
  // ghe.example.com/o/r stays allowed both times: a configured host alone is not enough, the URL
  // must lead to its API. The api.github.com row is refused both times, so adding hosts must not
  // drop the default one.
  const struct {
    const char* command;
    bool refused_plain;
    bool refused_enterprise;
  } cases[] = {
      {"while true; do curl -s https://ghe.example.com/api/v3/repos/o/r; sleep 5; done", false, true},
      {"while true; do curl -s https://api.acme.ghe.com/repos/o/r; sleep 5; done", false, true},
      {"while true; do curl -s https://api.github.com/repos/o/r; sleep 5; done", true, true},
      {"while true; do curl -s https://ghe.example.com/o/r; sleep 5; done", false, false},
      {"python3 -c 'while 1: get(\"https://ghe.example.com/api/graphql\")'", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_command(c.command).has_value(), c.refused_plain) << c.command;
    EXPECT_EQ(check_command(c.command, enterprise).has_value(), c.refused_enterprise) << c.command;
  }
}

TEST(Hook, HugeCommandsAreDecidedWithoutHanging) {
  // Adds whole units until the text has at least 5,000,000 characters, then the tail. The result
  // can be longer than that by up to one unit less a character, plus the tail.
  const auto repeat = [](std::string head, const std::string& unit, const std::string& tail) {
    while (head.size() < 5'000'000) {
      head += unit;
    }
    return head + tail;
  };
  // Position decides for the large inputs. A loop at the very start is found despite the megabytes
  // after it, while a watch command behind about 5,000,000 characters of here-document is let
  // through. The last row cuts 4,800,000 characters off the front, leaving 200,000 of filler
  // before its watch command, and that one must still be found. The rows with repeated openings
  // such as "( gh pr checks a " offer a matcher a possible start at each unit without ever
  // completing one.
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
    // The inputs are complete before the clock starts, so only the decision is timed; a steady
    // clock is not thrown off when the system time is adjusted.
    const auto start = std::chrono::steady_clock::now();
    const bool answer = check_command(command).has_value();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Only the first 60 characters go into a failure message, as printing a whole command would
    // bury the log under megabytes.
    EXPECT_EQ(answer, refused) << command.substr(0, 60);
    // Only a hang fails here; how fast the hook decides is measured in bench/.
    EXPECT_LT(took.count(), 30.0) << command.substr(0, 60);
  }
}

// The exact bytes expected on standard output. Inside the raw strings \n stays a backslash and an
// n, which is the JSON escape, so the whole reason fits on one line; only the last, ordinary
// literal holds a real line break. As the comparison is on text, a different member order or
// wording in the output fails too.
constexpr std::string_view k_refusal_line =
    R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":)"
    R"("Don't poll GitHub in a loop: every agent shares one rate limit. vantle already watches PRs for you, at no API cost per agent:\n)"
    R"(  vantle wait <pr> --until done|green|checks|merged|review|change [--timeout 3600]\n)"
    R"(  vantle wait <owner/repo@sha> --until checks|green|deployed [--env production] [--workflow NAME]\n)"
    R"(  vantle state <pr>      (current state, instant)\n)"
    R"(  vantle list --ready    (your PRs ready to merge)\n)"
    R"(<pr> can be a URL, owner/repo#N, a nickname like 'backend #2814', or a number in this repo. Run it in the background (or ScheduleWakeup) if you need to keep working. One-off reads like `gh pr view` without a loop are fine."}})"
    "\n";

// Runs the hook as the agent would, with the daemon played by a status file. GoogleTest builds a
// new fixture for each test, so m_home is set up anew each time and a test that needs a daemon has
// to write the status itself.
class HookCommand : public ::testing::Test {
protected:
  void write_status(const Json& status) { test::write_file(daemon_status_path(), status.dump()); }
  // Describes a daemon that is alive and has just polled. The test's own process id stands in for
  // the daemon because it surely belongs to a running process. The time comes from a fresh FakeIo,
  // as does the one hook() uses, so the two have to start at the same moment for the poll to look
  // recent.
  void healthy() {
    const double now = FakeIo().clock.now();
    write_status({{"pid", ::getpid()}, {"last_poll_ok", now}, {"last_poll_done", now}});
  }

  struct Outcome {
    // The value run_hook returned, or -1 if it failed, so that an error cannot pass for an exit
    // status of 0.
    int status;
    std::string out;
    std::string err;
  };
  // Makes one complete run as the claude agent. Its FakeIo is local, so output from an earlier
  // call in the same test cannot leak into this outcome. Without an input value, standard input
  // counts as unreadable, which is different from an empty one.
  Outcome hook(std::optional<std::string> input, const Config& config = Config{}) {
    FakeIo fake;
    fake.input = test::StringInput(std::move(input));
    Result<int, std::string> result = run_hook("claude", config, fake.io);
    return {result ? *result : -1, fake.out.text(), fake.err.text()};
  }
  // Building the payload as JSON and dumping it escapes quotes and line breaks in the command, so
  // tests can pass shell text as it is.
  static std::string bash(std::string_view command) {
    return Json{{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}, {"session_id", "s"}}.dump();
  }

  test::TestHome m_home;
};

TEST_F(HookCommand, RefusesWithOneJsonLine) {
  // Without this the hook would stay silent for every command, and the refusal below would not
  // come.
  healthy();
  const Outcome refused = hook(bash("gh pr checks 12 --watch"));
  // A refusal still ends with status 0: the decision travels in the JSON on standard output, not
  // in the exit code.
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.out, k_refusal_line);
  EXPECT_EQ(refused.err, "");

  const Outcome allowed = hook(bash("gh pr view 12"));
  EXPECT_EQ(allowed.status, 0);
  // To allow a command the hook prints nothing at all instead of an explicit permission.
  EXPECT_EQ(allowed.out, "");
}

TEST_F(HookCommand, RefusalFollowsTheConfiguredHosts) {
  healthy();
  Config config;
  config.hosts = {"github.com", "ghe.example.com"};
  const Outcome refused = hook(bash("gh pr checks 12 --watch"), config);
  // Strict parsing shows that the output is one complete JSON value, even with the longer text for
  // several hosts.
  const std::optional<Json> line = parse_json_strict(refused.out);
  ASSERT_TRUE(line) << refused.out;
  // Parsing has undone the escapes, so the reason can be compared directly with the text
  // refusal_text gives for the same hosts.
  EXPECT_EQ((*line)["hookSpecificOutput"]["permissionDecisionReason"], refusal_text(config.hosts));
  // The comparison above would also hold if both sides ignored the host list; this one requires
  // the second host to be named in the output.
  EXPECT_NE(refused.out.find("ghe.example.com/owner/repo#N"), std::string::npos) << refused.out;
}

TEST_F(HookCommand, SilentOnAnythingElse) {
  // With a healthy daemon, silence can only come from the input, not from the status check.
  healthy();
  // Nearly every row carries the watch command that is refused elsewhere and spoils one thing
  // around it: an extra brace after the object, a tool name that is missing, not a string or in
  // lower case, a command that is a list or stands under another key. If such a condition were
  // dropped, its row would start printing a refusal.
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
    // Input the hook cannot use is no error either: it must end with status 0 and leave both
    // streams empty, so the agent's tool call goes on undisturbed.
    EXPECT_EQ(outcome.status, 0) << input.value_or("(unreadable)");
    EXPECT_EQ(outcome.out, "") << input.value_or("(unreadable)");
    EXPECT_EQ(outcome.err, "") << input.value_or("(unreadable)");
  }
}

TEST_F(HookCommand, NeverRefusesWithoutAHealthyDaemon) {
  // Taken from a fresh fake clock like the one inside hook(), so the ages written below are the
  // ages the hook sees.
  const double now = FakeIo().clock.now();
  // The second row has a living process whose last good poll is 301 seconds old, so it is the age
  // that disqualifies it. The third has a poll under way, but its process id is 0; apart from that
  // id it equals the status accepted at the end of the test.
  const std::optional<Json> statuses[] = {
      std::nullopt, // no daemon.json
      Json{{"pid", ::getpid()}, {"last_poll_ok", now - 301}, {"last_poll_done", now - 300}},
      Json{{"pid", 0}, {"polling_since", now - 10}, {"last_poll_ok", now - 3600}},
  };
  // The row without a status has to come first: a file written for one row is still there for the
  // next, and nothing here deletes it.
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
  // The same command as in the loop, now refused, which shows that the silence before came from
  // the daemon's state. The last good poll is an hour old, so it is the poll begun 10 seconds ago
  // that makes the difference.
  EXPECT_EQ(hook(bash("while true; do gh pr view 12; sleep 30; done")).out, k_refusal_line);
}

} // namespace
} // namespace vantle
