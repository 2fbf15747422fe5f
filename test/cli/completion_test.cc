// The command line as data and the completion scripts made from it: each
// script is loaded into its real shell and asked what it offers.
#include "cli/completion.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "agents/hook_agents.h"
#include "cli/cli.h"
#include "cli/service.h"
#include "support/fakes.h"
#include "support/temp.h"
#include "util/capture.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using Words = std::set<std::string>;

const ArgumentInfo* find_argument(const CommandInfo& command, std::string_view name) {
  for (const ArgumentInfo& argument : command.arguments) {
    if (std::find(argument.names.begin(), argument.names.end(), name) != argument.names.end() ||
        (argument.positional() && argument.value_name == name)) {
      return &argument;
    }
  }
  return nullptr;
}

const CommandInfo* find_command(const CommandLineInfo& info, std::string_view name) {
  for (const CommandInfo& command : info.commands) {
    if (command.name == name) {
      return &command;
    }
  }
  return nullptr;
}

TEST(CommandLine, DescribesEveryCommandWithTheArgumentsDefinedOnlyWhenNamed) {
  const CommandLineInfo info = describe_command_line();
  std::vector<std::string> names;
  for (const CommandInfo& command : info.commands) {
    names.push_back(command.name);
  }
  const std::vector<std::string> first = {"state",  "wait",   "watch", "unwatch",         "list",
                                          "status", "daemon", "hook",  "install-launchd", "install-systemd"};
  ASSERT_GE(names.size(), first.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 10), first);
  EXPECT_NE(std::find(names.begin(), names.end(), "completion"), names.end());

  const struct {
    std::string command;
    std::string argument;
    bool flag;
    std::string value_name;
  } cases[] = {
      {"state", "--json", true, ""},
      {"state", "--workflow", false, "WORKFLOW"},
      {"state", "PR", false, "PR"},
      {"wait", "--until", false, "UNTIL"},
      {"wait", "--timeout", false, "TIMEOUT"},
      {"wait", "--poll", false, "POLL"},
      {"watch", "PR", false, "PR"},
      {"list", "--ready", true, ""},
      {"daemon", "--once", true, ""},
      {"hook", "AGENT", false, "AGENT"},
      {"status", "--help", true, ""},
      {"completion", "SHELL", false, "SHELL"},
  };
  for (const auto& c : cases) {
    const CommandInfo* command = find_command(info, c.command);
    ASSERT_NE(command, nullptr) << c.command;
    const ArgumentInfo* argument = find_argument(*command, c.argument);
    ASSERT_NE(argument, nullptr) << c.command << " " << c.argument;
    EXPECT_EQ(argument->flag(), c.flag) << c.command << " " << c.argument;
    EXPECT_EQ(argument->value_name, c.value_name) << c.command << " " << c.argument;
  }
  EXPECT_TRUE(find_argument(*find_command(info, "watch"), "PR")->repeats);
  EXPECT_FALSE(find_argument(*find_command(info, "state"), "PR")->repeats);

  const ArgumentInfo* until = find_argument(*find_command(info, "wait"), "--until");
  EXPECT_EQ(until->values, (std::vector<std::string>{"done", "green", "required", "checks", "merged", "closed",
                                                     "review", "change", "deployed"}));
  EXPECT_EQ(until->separator, ',');
  EXPECT_EQ(find_argument(*find_command(info, "hook"), "AGENT")->values,
            std::vector<std::string>(k_hook_agents.begin(), k_hook_agents.end()));
  EXPECT_EQ(find_argument(*find_command(info, "completion"), "SHELL")->values,
            (std::vector<std::string>{"bash", "zsh", "fish"}));
}

std::string script(std::string_view shell) {
  std::optional<std::string> text = completion_script(shell, describe_command_line());
  EXPECT_TRUE(text) << shell;
  return text.value_or("");
}

TEST(Completion, EveryScriptNamesEveryCommandAndOption) {
  const CommandLineInfo info = describe_command_line();
  for (const std::string_view shell : k_completion_shells) {
    const std::string text = script(shell);
    for (const CommandInfo& command : info.commands) {
      EXPECT_NE(text.find("'" + command.name + "'"), std::string::npos) << shell << ": " << command.name;
      for (const ArgumentInfo& argument : command.arguments) {
        for (const std::string& name : argument.names) {
          // fish names options without their dashes.
          const std::string shown = shell == "fish" ? name.substr(name.find_first_not_of('-')) : name;
          EXPECT_NE(text.find(shown), std::string::npos) << shell << ": " << command.name << " " << name;
        }
        for (const std::string& value : argument.values) {
          EXPECT_NE(text.find(value), std::string::npos) << shell << ": " << command.name << " " << value;
        }
      }
    }
  }
  EXPECT_EQ(completion_script("tcsh", info), std::nullopt);
}

// A home of its own for a shell: fish creates its folders under ~/.config
// and ~/.local/share even with --no-config, and no test writes into the
// home of whoever runs it.
class ShellHome {
public:
  ShellHome()
      : home_("HOME", dir_.path().string()), config_("XDG_CONFIG_HOME", (dir_ / ".config").string()),
        data_("XDG_DATA_HOME", (dir_ / ".local/share").string()), cache_("XDG_CACHE_HOME", (dir_ / ".cache").string()),
        state_("XDG_STATE_HOME", (dir_ / ".local/state").string()),
        runtime_("XDG_RUNTIME_DIR", (dir_ / "run").string()) {
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
  }
  const fs::path& path() const { return dir_.path(); }

private:
  test::TempDir dir_;
  test::ScopedEnv home_, config_, data_, cache_, state_, runtime_;
};

// Runs a shell on a script file, in a home of its own; nothing when the
// shell is not installed.
std::optional<CapturedRun> run_shell(const std::string& shell, const std::vector<std::string>& args) {
  if (find_on_path(shell).empty()) {
    return std::nullopt;
  }
  const ShellHome home;
  Result<CapturedRun, std::string> run = run_captured(shell, args);
  EXPECT_TRUE(run) << shell << ": " << (run ? "" : run.error());
  return run ? std::optional<CapturedRun>(*run) : std::nullopt;
}

// Each shell runs with a home and XDG folders of its own, gone afterwards.
TEST(Completion, ShellsRunInAHomeOfTheirOwn) {
  const char* real = std::getenv("HOME");
  for (const std::string_view shell : k_completion_shells) {
    std::optional<CapturedRun> run =
        run_shell(std::string(shell), {"-c", "printf '%s\\n' \"$HOME\" \"$XDG_CONFIG_HOME\" \"$XDG_DATA_HOME\""});
    if (!run) {
      continue;
    }
    std::istringstream lines(run->out);
    std::string home, config, data;
    ASSERT_TRUE(std::getline(lines, home) && std::getline(lines, config) && std::getline(lines, data)) << run->out;
    EXPECT_NE(home, real == nullptr ? "" : real) << shell;
    EXPECT_EQ(config, home + "/.config") << shell;
    EXPECT_EQ(data, home + "/.local/share") << shell;
    EXPECT_FALSE(fs::exists(home)) << shell << ": " << home;
  }
}

TEST(Completion, EveryScriptIsValidInItsShell) {
  test::TempDir dir;
  int checked = 0;
  for (const std::string_view shell : k_completion_shells) {
    const fs::path file = dir / std::string(shell);
    test::write_file(file, script(shell));
    std::optional<CapturedRun> run = run_shell(std::string(shell), {"-n", file.string()});
    if (run) {
      ++checked;
      EXPECT_EQ(run->exit_code, 0) << shell << ": " << run->err;
      EXPECT_EQ(run->err, "") << shell;
    }
  }
  ASSERT_GT(checked, 0) << "bash at least must be installed";
}

// What each position on the line offers, asked of bash and fish themselves.
struct Offer {
  std::vector<std::string> words; // the line, the last word being completed
  Words expected;
};

const std::vector<Offer>& offers() {
  static const std::vector<Offer> cases = {
      {{"vantle", ""}, {"state",         "wait",   "watch",        "unwatch",         "list",
                        "status",        "daemon", "hook",         "install-launchd", "install-systemd",
                        "start",         "stop",   "install-hook", "uninstall-hook",  "install-mcp",
                        "uninstall-mcp", "setup",  "mcp",          "completion",      "help"}},
      {{"vantle", "st"}, {"state", "status", "start", "stop"}},
      {{"vantle", "sta"}, {"state", "status", "start"}},
      {{"vantle", "he"}, {"help"}},
      {{"vantle", "help", ""},
       {"state", "wait", "watch", "unwatch", "list", "status", "daemon", "hook", "install-launchd", "install-systemd",
        "start", "stop", "install-hook", "uninstall-hook", "install-mcp", "uninstall-mcp", "setup", "mcp",
        "completion"}},
      {{"vantle", "help", "w"}, {"wait", "watch"}},
      {{"vantle", "--v"}, {"--version"}},
      {{"vantle", "wait", "12", "--until", ""},
       {"done", "green", "required", "checks", "merged", "closed", "review", "change", "deployed"}},
      {{"vantle", "wait", "12", "--until", "green,m"}, {"green,merged"}},
      {{"vantle", "wait", "12", "--until", "merged,green,ch"}, {"merged,green,checks", "merged,green,change"}},
      {{"vantle", "wait", "12", "--env", ""}, {}},
      {{"vantle", "wait", "12", "--t"}, {"--timeout"}},
      {{"vantle", "hook", ""}, {"claude", "codex", "gemini", "copilot", "cursor", "qwen", "opencode"}},
      {{"vantle", "hook", "c"}, {"claude", "codex", "copilot", "cursor"}},
      {{"vantle", "list", "--"}, {"--ready", "--all", "--json", "--help"}},
      {{"vantle", "daemon", "--"}, {"--once", "--help"}},
      {{"vantle", "completion", ""}, {"bash", "zsh", "fish"}},
      {{"vantle", "state", "--json", "--w"}, {"--workflow"}},
  };
  return cases;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    out += (out.empty() ? "" : " ") + w;
  }
  return out;
}

Words lines_of(const std::string& text) {
  Words words;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    words.insert(line.substr(0, line.find('\t'))); // fish adds a tab and the description
  }
  return words;
}

TEST(Completion, BashOffersWhatEachPositionTakes) {
  test::TempDir dir;
  test::write_file(dir / "vantle.bash", script("bash"));
  for (const Offer& offer : offers()) {
    std::string words;
    for (const std::string& w : offer.words) {
      words += " '" + w + "'";
    }
    const std::string program = "source '" + (dir / "vantle.bash").string() + "'; COMP_WORDS=(" + words +
                                "); COMP_CWORD=" + std::to_string(offer.words.size() - 1) +
                                "; _vantle; printf '%s\\n' \"${COMPREPLY[@]}\"";
    std::optional<CapturedRun> run = run_shell("bash", {"-c", program});
    ASSERT_TRUE(run);
    Words offered = lines_of(run->out);
    offered.erase("");
    EXPECT_EQ(offered, offer.expected) << joined(offer.words) << "\n" << run->err;
  }
}

TEST(Completion, FishOffersWhatEachPositionTakes) {
  if (find_on_path("fish").empty()) {
    GTEST_SKIP() << "fish is not installed";
  }
  test::TempDir dir;
  test::write_file(dir / "vantle.fish", script("fish"));
  for (const Offer& offer : offers()) {
    const std::string program =
        "source '" + (dir / "vantle.fish").string() + "'; complete -C '" + joined(offer.words) + "'";
    std::optional<CapturedRun> run = run_shell("fish", {"--no-config", "-c", program});
    ASSERT_TRUE(run);
    Words offered = lines_of(run->out);
    offered.erase("");
    EXPECT_EQ(offered, offer.expected) << joined(offer.words) << "\n" << run->err;
  }
}

TEST(Completion, TheCommandPrintsTheScriptEvenWithABrokenConfiguration) {
  test::TestHome home;
  test::write_file(home.config(), "interval = [\n");
  for (const std::string_view shell : k_completion_shells) {
    test::FakeIo fake;
    EXPECT_EQ(run({"vantle", "completion", std::string(shell)}, fake.io), 0) << shell;
    EXPECT_EQ(fake.out.text(), script(shell));
    EXPECT_EQ(fake.err.text(), "");
  }
  test::FakeIo fake;
  EXPECT_EQ(run({"vantle", "completion", "tcsh"}, fake.io), 2);
  EXPECT_NE(fake.err.text().find("tcsh"), std::string::npos) << fake.err.text();
  EXPECT_EQ(fake.out.text(), "");
}

} // namespace
} // namespace vantle
