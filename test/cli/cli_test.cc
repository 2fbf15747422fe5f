#include "cli/cli.h"

#include <sstream>

#include <gtest/gtest.h>

#include "agents/hook_agents.h"
#include "support/fakes.h"
#include "support/temp.h"

namespace vantle {
namespace {

using test::FakeIo;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run_cli(std::vector<std::string> args) {
  FakeIo fake;
  args.insert(args.begin(), "vantle");
  const int status = run(args, fake.io);
  return {status, fake.out.text(), fake.err.text()};
}

TEST(Cli, HelpAndVersionGoToOut) {
  test::TestHome home;
  Outcome help = run_cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.err.empty());
  EXPECT_NE(help.out.find("One GitHub poller for many coding agents."), std::string::npos);
  // Subcommands are listed in their order.
  const std::vector<std::string> order = {"state",  "wait",   "watch", "unwatch",         "list",
                                          "status", "daemon", "hook",  "install-launchd", "install-systemd"};
  std::size_t at = 0;
  for (const std::string& name : order) {
    const std::size_t found = help.out.find("\n  " + name + " ", at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
  Outcome version = run_cli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "vantle 0.2.1\n");
  EXPECT_EQ(run_cli({"-V"}).out, "vantle 0.2.1\n");

  Outcome sub = run_cli({"wait", "--help"});
  EXPECT_EQ(sub.status, 0);
  for (const char* text : {"--until", "UNTIL", "--timeout", "3600", "--poll", "--env", "production", "PR",
                           "most seconds between two reads of the record"}) {
    EXPECT_NE(sub.out.find(text), std::string::npos) << text;
  }
}

TEST(Cli, ParserErrorsGoToErrWithStatus2) {
  test::TestHome home;
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"wait", "12"},
      {"wait", "12", "--until", "green", "--timeout", "-5"},
      {"wait", "12", "--until", "green", "--timeout", "18446744073709551616"},
      {"wait", "12", "--until", "green", "--timeout", "1.5"},
      {"wait", "12", "--until", "green", "--poll", "abc"},
      {"wait", "12", "--until", "green", "--poll", "nan"},
      {"wait", "12", "--until", "green", "--poll", "inf"},
      {"wait", "12", "--until", "green", "--poll", "-inf"},
      {"wait", "12", "--until", "green", "--poll", "1e999"},
      {"wait", "12", "--until", "green", "--poll", "0"},
      {"wait", "12", "--until", "green", "--poll", "-1"},
      {"wait", "12", "--until", "green", "--poll", "0x10"},
      {"install-hook"},
      {"install-hook", "vim"},
      {"uninstall-hook", "claude", "--global"},
      {"state"},
      {"status", "extra"},
      {"list", "--bogus"},
  };
  for (const auto& args : cases) {
    Outcome o = run_cli(args);
    EXPECT_EQ(o.status, 2) << testing::PrintToString(args);
    EXPECT_TRUE(o.out.empty()) << testing::PrintToString(args);
    EXPECT_FALSE(o.err.empty()) << testing::PrintToString(args);
    EXPECT_EQ(o.err.find("\x1b["), std::string::npos); // plain text
  }
}

// Durations take an optional unit; a text that is none is refused with the
// forms that are, before anything is read.
TEST(Cli, DurationsTakeSecondsMinutesOrHours) {
  test::TestHome home;
  const struct {
    std::string option;
    std::string value;
    std::string err; // empty: accepted
  } cases[] = {
      {"--timeout", "10m", ""},
      {"--timeout", "90s", ""},
      {"--timeout", "1h", ""},
      {"--timeout", "0", ""},
      {"--timeout", "-5", "'-5' is not a duration in whole seconds (write 90, 90s, 10m or 1h)"},
      {"--timeout", "10x", "'10x' is not a duration in whole seconds (write 90, 90s, 10m or 1h)"},
      {"--timeout", "1h30m", "'1h30m' is not a duration in whole seconds (write 90, 90s, 10m or 1h)"},
      {"--timeout", "1.5m", "'1.5m' is not a duration in whole seconds (write 90, 90s, 10m or 1h)"},
      {"--timeout", "307445734561825861m",
       "'307445734561825861m' is not a duration in whole seconds (write 90, 90s, 10m or 1h)"},
      {"--poll", "2m", ""},
      {"--poll", "0.5", ""},
      {"--poll", "0m", "'0m' is not a number of seconds above 0 (write 90, 90s, 10m or 1h)"},
      {"--poll", "-1s", "'-1s' is not a number of seconds above 0 (write 90, 90s, 10m or 1h)"},
  };
  for (const auto& c : cases) {
    // A daemon that never polled ends an accepted wait at once (status 4).
    const Outcome o = run_cli({"wait", "a/b#1", "--until", "green", c.option, c.value});
    if (c.err.empty()) {
      EXPECT_NE(o.status, 2) << c.option << " " << c.value << ": " << o.err;
      EXPECT_EQ(o.err.find("duration"), std::string::npos) << o.err;
    } else {
      EXPECT_EQ(o.status, 2) << c.option << " " << c.value;
      EXPECT_EQ(o.err, c.option + ": " + c.err + "\nRun with --help for more information.\n");
    }
  }
  const Outcome mcp = run_cli({"mcp", "--max-wait", "1d"});
  EXPECT_EQ(mcp.status, 2);
  EXPECT_NE(mcp.err.find("'1d' is not a number of seconds above 0 (write 90, 90s, 10m or 1h)"), std::string::npos)
      << mcp.err;
}

// A mistyped option is named with the options it may have meant, by the
// rules that name a mistyped command.
TEST(Cli, MistypedOptionsGetSuggestions) {
  test::TestHome home;
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"list", "--raedy"}, "The following argument was not expected: --raedy; did you mean '--ready'?"},
      {{"list", "--rea"}, "The following argument was not expected: --rea; did you mean '--ready'?"},
      {{"list", "--Json"}, "The following argument was not expected: --Json; did you mean '--json'?"},
      {{"list", "--raedy=1"}, "The following argument was not expected: --raedy=1; did you mean '--ready'?"},
      {{"state", "a/b#1", "--jsn"}, "The following argument was not expected: --jsn; did you mean '--json'?"},
      {{"wait", "a/b#1", "--until", "green", "--timout", "5"},
       "The following arguments were not expected: 5 --timout; did you mean '--timeout'?"},
      {{"list", "--raedy", "--al"},
       "The following arguments were not expected: --al --raedy; did you mean '--ready' for '--raedy', '--all' for "
       "'--al'?"},
      {{"list", "--frobnicate"}, "The following argument was not expected: --frobnicate"},
      {{"list", "-r"}, "The following argument was not expected: -r"},
      {{"list", "--", "--raedy"}, "The following argument was not expected: --raedy"},
      {{"daemon", "--onse"}, "The following argument was not expected: --onse; did you mean '--once'?"},
  };
  for (const auto& c : cases) {
    const Outcome o = run_cli(c.args);
    EXPECT_EQ(o.status, 2) << testing::PrintToString(c.args);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.first_line + "\nRun with --help for more information.\n") << testing::PrintToString(c.args);
  }
}

// The hook's own command-line errors never block an agent (which takes
// status 2 for a refusal): status 0, nothing on standard output, one line on
// standard error.
TEST(Cli, HookParserErrorsAllowWithStatus0) {
  test::TestHome home;
  const std::vector<std::vector<std::string>> cases = {
      {"hook", "aider"}, {"hook", "Claude"}, {"hook"}, {"hook", "claude", "extra"}, {"hook", "--bogus", "claude"},
  };
  for (const auto& args : cases) {
    Outcome o = run_cli(args);
    EXPECT_EQ(o.status, 0) << testing::PrintToString(args);
    EXPECT_TRUE(o.out.empty()) << testing::PrintToString(args);
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
    EXPECT_EQ(o.err.rfind("vantle: hook: ", 0), 0u) << o.err;
    EXPECT_EQ(o.err.find("\x1b["), std::string::npos); // plain text
  }
}

// A first word that names no command is said to be one, with the command
// that was probably meant; `help` is a command of its own.
TEST(Cli, UnknownCommandsAndHelp) {
  test::TestHome home;
  test::write_file(home.config(), "interval = = 1\n"); // none of these reads the configuration
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"lst"}, 2, "vantle: unknown command 'lst' (did you mean 'list'?)\n"},
      {{"lsit", "--all"}, 2, "vantle: unknown command 'lsit' (did you mean 'list'?)\n"},
      {{"Status"}, 2, "vantle: unknown command 'Status' (did you mean 'status'?)\n"},
      {{"demon", "--once"}, 2, "vantle: unknown command 'demon' (did you mean 'daemon'?)\n"},
      {{"un"}, 2, "vantle: unknown command 'un' (did you mean 'unwatch', 'uninstall-hook' or 'uninstall-mcp'?)\n"},
      {{"stat"}, 2, "vantle: unknown command 'stat' (did you mean 'state' or 'status'?)\n"},
      {{"install"},
       2,
       "vantle: unknown command 'install' (did you mean 'install-launchd', 'install-systemd', 'install-hook' or "
       "'install-mcp'?)\n"},
      {{"ls"}, 2, "vantle: unknown command 'ls' (see `vantle --help`)\n"},
      {{"frobnicate"}, 2, "vantle: unknown command 'frobnicate' (see `vantle --help`)\n"},
      {{""}, 2, "vantle: unknown command '' (see `vantle --help`)\n"},
      {{"help", "nosuch"}, 2, "vantle: unknown command 'nosuch' (see `vantle --help`)\n"},
      {{"help", "wiat"}, 2, "vantle: unknown command 'wiat' (did you mean 'wait'?)\n"},
      {{"hel"}, 2, "vantle: unknown command 'hel' (did you mean 'help'?)\n"},
      {{"help"}, 0, ""},
      {{"help", "--all"}, 0, ""},
      {{"help", "list"}, 0, ""},
      {{"help", "wait", "extra"}, 0, ""},
  };
  for (const auto& c : cases) {
    const Outcome o = run_cli(c.args);
    EXPECT_EQ(o.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(o.err, c.err) << testing::PrintToString(c.args);
    EXPECT_EQ(o.out.empty(), c.status != 0) << testing::PrintToString(c.args);
  }
  // `help COMMAND` is that command's --help, built as lazily as a real run.
  for (const char* command : {"state", "wait", "watch", "unwatch", "list", "status", "daemon", "hook",
                              "install-launchd", "install-systemd"}) {
    EXPECT_EQ(run_cli({"help", command}).out, run_cli({command, "--help"}).out) << command;
  }
  EXPECT_EQ(run_cli({"help"}).out, run_cli({"--help"}).out);
  // `help` is listed last, after the commands of the table.
  const std::string top = run_cli({"--help"}).out;
  EXPECT_GT(top.find("\n  help "), top.find("\n  completion ")) << top;
  EXPECT_NE(top.find("\n  help "), std::string::npos) << top;
}

// Every option and positional says what it is for, and the top-level help
// ends with the exit statuses, the environment and the configuration file.
TEST(Cli, HelpDescribesEverything) {
  test::TestHome home;
  for (const char* command : {"state", "wait", "watch", "unwatch", "list", "status", "daemon", "hook"}) {
    std::istringstream lines(run_cli({command, "--help"}).out);
    bool in_list = false;
    for (std::string line; std::getline(lines, line);) {
      if (line == "Options:" || line == "Positionals:") {
        in_list = true;
        continue;
      }
      if (in_list && line.rfind("  ", 0) == 0 && line.find_first_not_of(' ', 2) == 2) {
        // "  NAME [TYPE]   help": the help column starts at 30.
        EXPECT_GT(line.size(), 30u) << command << ": " << line;
        EXPECT_NE(line.find_first_not_of(' ', std::min<std::size_t>(line.size(), 30)), std::string::npos)
            << command << ": " << line;
      }
    }
  }
  const std::string wait = run_cli({"wait", "--help"}).out;
  EXPECT_NE(wait.find("examined in the order given and the first that holds or can no longer be reached decides"),
            std::string::npos)
      << wait;
  EXPECT_EQ(wait.find("comma = any"), std::string::npos);

  const std::string top = run_cli({"--help"}).out;
  std::size_t at = 0;
  for (const std::string& text :
       {std::string("Exit status"), std::string("  3  the awaited condition can no longer"),
        std::string("  4  no data yet, or the daemon is not polling"), std::string("VANTLE_HOME"),
        std::string("VANTLE_CONFIG"), std::string("VANTLE_CALLER"), std::string("VANTLE_API_URL"),
        "Configuration: " + home.config().string()}) {
    const std::size_t found = top.find(text, at);
    ASSERT_NE(found, std::string::npos) << text << "\n" << top;
    at = found;
  }
  EXPECT_GT(at, top.find("install-systemd"));
}

TEST(Cli, ParserErrorComesBeforeTheConfiguration) {
  test::TestHome home;
  test::write_file(home.config(), "interval = = 1\n");
  Outcome o = run_cli({"wait", "12"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err.find("bad config"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("until"), std::string::npos) << o.err;
}

TEST(Cli, BadConfigurationStopsEveryCommand) {
  test::TestHome home;
  test::write_file(home.config(), "interval = = 1\n");
  const std::vector<std::vector<std::string>> cases = {
      {"state", "a/b#1"},
      {"wait", "a/b#1", "--until", "green"},
      {"watch"},
      {"unwatch"},
      {"list"},
      {"status"},
      {"daemon", "--once"},
      {"install-launchd"},
      {"install-systemd"},
      {"install-hook", "claude"},
      {"uninstall-hook", "gemini", "--project"},
  };
  for (const auto& args : cases) {
    Outcome o = run_cli(args);
    EXPECT_EQ(o.status, 2) << args[0];
    EXPECT_EQ(o.err.rfind("vantle: bad config " + home.config().string() + ": ", 0), 0u) << o.err;
    EXPECT_EQ(o.err.back(), '\n');
    EXPECT_TRUE(o.out.empty());
  }
}

// Every agent takes a failing hook for a refusal: a typo in config.toml must
// not block every shell command. The hook says so on one line and allows.
TEST(Cli, BadConfigurationNeverBlocksTheHook) {
  test::TestHome home;
  test::write_file(home.config(), "interval = = 1\n");
  for (std::string_view agent : k_hook_agents) {
    Outcome o = run_cli({"hook", std::string(agent)});
    EXPECT_EQ(o.status, 0) << agent;
    EXPECT_EQ(o.out, "") << agent;
    EXPECT_EQ(o.err.rfind("vantle: bad config " + home.config().string() + ": ", 0), 0u) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err; // one line
  }
}

TEST(Cli, HelpListsTheAgents) {
  test::TestHome home;
  for (const char* command : {"hook", "install-hook", "uninstall-hook"}) {
    Outcome o = run_cli({command, "--help"});
    EXPECT_EQ(o.status, 0) << command;
    EXPECT_NE(o.out.find("claude, codex, gemini, copilot, cursor, qwen or opencode"), std::string::npos) << o.out;
  }
  Outcome top = run_cli({"--help"});
  EXPECT_NE(top.out.find("install-hook"), std::string::npos) << top.out;
  EXPECT_NE(top.out.find("uninstall-hook"), std::string::npos) << top.out;
  EXPECT_NE(top.out.find("claude, codex, gemini, copilot, cursor, qwen or opencode"), std::string::npos) << top.out;
}

TEST(Cli, InvalidUtf8ArgumentsDoNotCrash) {
  test::TestHome home;
  Outcome o = run_cli({"wait", "\xff\xfe", "--until", "\xc3"});
  EXPECT_GE(o.status, 0);
}

} // namespace
} // namespace vantle

namespace vantle {
namespace {

// Arguments echoed in an error message reach the terminal escaped: no
// control character of theirs can move the cursor, set a title or write the
// clipboard (OSC 52).
TEST(Cli, ArgumentsEchoedInMessagesAreTerminalSafe) {
  test::TestHome home;
  const struct {
    std::vector<std::string> args;
    std::string expected; // a line of standard error
  } cases[] = {
      {{"wait", "acme/web#1", "--until", "gre\x1b[31men"},
       "unknown condition 'gre\\x1b[31men' (use: done, green, required, checks, merged, closed, review, change)"},
      {{"wait", "acme/web@0123456789abcdef0123456789abcdef01234567", "--until", "merged\x1b]0;x\x07"},
       "unknown condition 'merged\\x1b]0;x\\x07' for a commit (use: checks, green, deployed, change)"},
      {{"state", "acme/web#1\x1b]52;c;QUJD\x07"},
       "vantle: cannot read 'acme/web#1\\x1b]52;c;QUJD\\x07' as a pull request (try a URL or owner/repo#N)"},
      {{"frobnicate\x1b[2J"}, "vantle: unknown command 'frobnicate\\x1b[2J' (see `vantle --help`)"},
      {{"list", "--bogus\x1b[2J"}, "The following argument was not expected: --bogus\\x1b[2J"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    const Outcome got = run_cli(args);
    EXPECT_NE(got.status, 0) << got.err;
    for (const char byte : got.err) {
      EXPECT_TRUE(byte == '\n' || static_cast<unsigned char>(byte) >= 0x20) << got.err;
    }
    EXPECT_NE(got.err.find("\\x1b"), std::string::npos) << got.err;
    if (!c.expected.empty()) {
      EXPECT_NE(got.err.find(c.expected + "\n"), std::string::npos) << got.err;
    }
  }
}

} // namespace
} // namespace vantle
