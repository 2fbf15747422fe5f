// The commands of the command line, one entry each: its name and help, how
// its arguments are defined, and its body. A new command is one entry in
// command_table.cc (and its section of the manual page, man/vantle.1).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"

namespace CLI {
class App;
}

namespace vantle {

// The values of every command's arguments; the parser fills only those of
// the command it parses.
struct Args {
  StateArgs state;
  WaitArgs wait;
  std::string timeout_text = "3600"; // wait --timeout, checked as text (CLI11 wraps negative numbers)
  std::vector<std::string> refs;     // watch, unwatch
  ListArgs list;
  bool json = false; // status --json
  bool once = false; // daemon --once
  std::string agent; // hook, install-hook, uninstall-hook
  bool project = false;
  std::string shell;                // completion
  std::string max_wait_text = "50"; // mcp --max-wait
};

struct Command {
  std::string_view name;
  // The line of the help listing; "{agents}" stands for the agents the hook
  // speaks for ("claude, codex, ..., qwen or opencode").
  std::string_view help;
  // Defines the arguments, bound to members of `args`; nothing when the
  // command takes none. Called only when the command line names the command
  // (or asks for every command, for the completions): building CLI11's
  // option objects of every command would cost each short-lived command a
  // good part of its start-up time.
  void (*define)(CLI::App& command, Args& args) = nullptr;
  // Reads the words after the command's name without the parser when they
  // are in the plain form agents use most ("hook claude", "state o/r#1
  // --json"), returning whether it did; else the parser reads them. Only
  // for words the parser would read the same way.
  bool (*direct)(std::span<const std::string> words, Args& args) = nullptr;
  // The body.
  CommandResult (*run)(const Args& args, const Config& config, Io& io) = nullptr;
  // The values of an argument (by its name) that accepts a fixed list, and
  // with `separator` the character that may join several in one word; no
  // values when the argument takes any text. Needed only where the
  // parser's own check does not list them (IsMember({...}) does).
  std::vector<std::string> (*values)(std::string_view argument, char& separator) = nullptr;
  // The subcommand exists only when the command line names it (or another
  // such command) or asks for help, the only text that lists it: commands
  // run once in a while spare every other command, the hook above all,
  // their start-up cost.
  bool on_demand = false;
  // Whether the configuration is loaded before the body runs; a command
  // that does without gets the defaults.
  bool loads_config = true;
  // What the command does when the configuration cannot be loaded (`error`
  // says why), returning the exit status; nothing: "vantle: {error}" with
  // status 2.
  int (*unconfigured)(std::string_view error, Io& io) = nullptr;
};

// Every command, in the order of the help listing.
std::span<const Command> command_table();

// The command of that name; nothing for any other name.
const Command* find_command(std::string_view name);

// The command's help line, "{agents}" spelled out.
std::string command_help(const Command& command);

} // namespace vantle
