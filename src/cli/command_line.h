// The command line as data: every subcommand and argument that the parser
// accepts, for the completion scripts and for the check that the manual page
// documents them all.
#pragma once

#include <string>
#include <vector>

namespace vantle {

// One option or positional argument.
struct ArgumentInfo {
  std::vector<std::string> names; // with their dashes ("-h", "--help"); empty for a positional
  std::string value_name;         // "PR", "UNTIL"; empty for a flag
  std::string help;
  std::vector<std::string> values; // the accepted values, when they form a fixed list
  char separator = '\0';           // between several values in one word ("green,merged"), if allowed
  bool repeats = false;            // a positional that takes any number of values

  bool positional() const { return names.empty(); }
  bool flag() const { return !positional() && value_name.empty(); }
};

struct CommandInfo {
  std::string name;
  std::string help;
  std::vector<ArgumentInfo> arguments; // options first, in definition order, then the positionals
};

struct CommandLineInfo {
  std::vector<ArgumentInfo> options; // those of the program itself (help, version)
  std::vector<CommandInfo> commands; // in the order of the help listing
  // `help [COMMAND]`, listed last by `--help`: the parser never sees it
  // (the first word `help` becomes `--help`), so it is no command of the
  // table; its COMMAND takes the name of any command.
  CommandInfo help;
};

// Every subcommand with all of its arguments, also those that the parser
// defines only when their subcommand is named.
CommandLineInfo describe_command_line();

} // namespace vantle
