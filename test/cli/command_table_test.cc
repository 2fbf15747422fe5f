// The command table: what each entry must hold for the parser, the help,
// the typo suggestions and the completions to work from it alone.
#include "cli/command_table.h"

#include <set>
#include <span>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <gtest/gtest.h>

#include "cli/command_line.h"

namespace vantle {
namespace {

TEST(CommandTable, EveryEntryIsComplete) {
  std::set<std::string_view> names;
  for (const Command& command : command_table()) {
    SCOPED_TRACE(std::string(command.name));
    EXPECT_FALSE(command.name.empty());
    // `help` is the word that asks for a command's help, and a leading dash
    // makes an option: neither can name a command.
    EXPECT_NE(command.name, "help");
    EXPECT_NE(command.name.front(), '-');
    EXPECT_TRUE(names.insert(command.name).second) << "named twice";
    EXPECT_NE(command.run, nullptr);
    const std::string help = command_help(command);
    EXPECT_FALSE(help.empty());
    EXPECT_EQ(help.find('{'), std::string::npos) << help; // every placeholder spelled out
    EXPECT_EQ(find_command(command.name), &command);
  }
  // The agents' installers exist in the parser only on demand; the hook
  // itself is always there.
  for (const auto& [name, on_demand] : {std::pair{"install-hook", true}, std::pair{"uninstall-hook", true},
                                        std::pair{"hook", false}, std::pair{"state", false}}) {
    ASSERT_NE(find_command(name), nullptr) << name;
    EXPECT_EQ(find_command(name)->on_demand, on_demand) << name;
  }
}

TEST(CommandTable, FindsNoOtherName) {
  for (const char* name : {"", "help", "Hook", "hook ", "install", "--help", "-h"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
}

TEST(CommandTable, HelpSpellsOutTheAgents) {
  EXPECT_EQ(command_help(*find_command("install-hook")),
            "register the hook in an agent's settings (claude, codex, gemini, copilot, cursor, qwen or opencode)");
  EXPECT_EQ(command_help(*find_command("hook")), find_command("hook")->help);
}

// The command line as data holds every entry, in the table's order, with
// its help: the on-demand ones too.
TEST(CommandTable, IsTheCommandLine) {
  const CommandLineInfo info = describe_command_line();
  const std::span<const Command> table = command_table();
  ASSERT_EQ(info.commands.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(info.commands[i].name, table[i].name);
    EXPECT_EQ(info.commands[i].help, command_help(table[i]));
    // A command with arguments has them described, not just --help.
    if (table[i].define != nullptr) {
      EXPECT_GT(info.commands[i].arguments.size(), 1u) << table[i].name;
    } else {
      EXPECT_EQ(info.commands[i].arguments.size(), 1u) << table[i].name;
    }
  }
}

// What a command reads without the parser it reads as the parser does; and
// what it leaves to the parser includes every line the parser reads
// differently or refuses.
TEST(CommandTable, DirectWordsReadAsTheParserReadsThem) {
  struct Case {
    std::vector<std::string> words; // the command's name, then its words
    bool direct;
  };
  const std::vector<Case> cases = {
      {{"hook", "claude"}, true},
      {{"hook", "opencode"}, true},
      {{"hook", "Claude"}, false},
      {{"hook"}, false},
      {{"hook", "claude", "codex"}, false},
      {{"hook", "--help"}, false},
      {{"state", "o/r#1"}, true},
      {{"state", "o/r#1", "--json"}, true},
      {{"state", "--fresh", "o/r@3f2a9c1", "--json"}, true},
      {{"state", "o/r#1", "--json", "--json"}, false},
      {{"state", "o/r#1", "o/r#2"}, false},
      {{"state", "--json"}, false},
      {{"state", "o/r#1", "--workflow", "ci"}, false},
      {{"state", "o/r#1", "--workflow=ci"}, false},
      {{"state", ""}, false},
      {{"state", "o/r#1", "-"}, false},
      {{"list"}, true},
      {{"list", "--json", "--ready", "--all"}, true},
      {{"list", "--json", "--json"}, false},
      {{"list", "x"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front() + (c.words.size() > 1 ? " " + c.words[1] : std::string()));
    const Command* command = find_command(c.words.front());
    ASSERT_NE(command, nullptr);
    ASSERT_NE(command->direct, nullptr);
    Args direct;
    ASSERT_EQ(command->direct(std::span<const std::string>(c.words).subspan(1), direct), c.direct);
    if (!c.direct) {
      continue;
    }
    CLI::App app("test", "vantle");
    Args parsed;
    command->define(*app.add_subcommand(std::string(command->name)), parsed);
    std::vector<const char*> argv = {"vantle"};
    for (const std::string& word : c.words) {
      argv.push_back(word.c_str());
    }
    ASSERT_NO_THROW(app.parse(static_cast<int>(argv.size()), argv.data()));
    EXPECT_EQ(direct.agent, parsed.agent);
    EXPECT_EQ(direct.state.pr, parsed.state.pr);
    EXPECT_EQ(direct.state.json, parsed.state.json);
    EXPECT_EQ(direct.state.fresh, parsed.state.fresh);
    EXPECT_EQ(direct.state.workflow, parsed.state.workflow);
    EXPECT_EQ(direct.list.ready, parsed.list.ready);
    EXPECT_EQ(direct.list.all, parsed.list.all);
    EXPECT_EQ(direct.list.json, parsed.list.json);
  }
}

} // namespace
} // namespace vantle
