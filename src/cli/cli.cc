#include "cli/cli.h"

#include <algorithm>
#include <memory>
#include <span>
#include <sstream>
#include <string_view>
#include <utility>

#include "cli/cli11.h"
#include <fmt/format.h>

#include "cli/command_line.h"
#include "cli/command_table.h"
#include "cli/command_word.h"
#include "store/config.h"
#include "util/text.h"
#include "wait/commit_conditions.h"

namespace vantle {
namespace {

// What `vantle --help` ends with; built only when help is shown.
std::string help_footer() {
  return "Exit status (the same for every command):\n"
         "  0  success, or the awaited condition holds\n"
         "  1  a wait timed out; an installer could not write its file or start the service\n"
         "  2  usage or input error, or a PR or commit GitHub does not have\n"
         "  3  the awaited condition can no longer be reached\n"
         "  4  no data yet, or the daemon is not polling\n"
         "Agents and scripts: `vantle status --json` tells whether the daemon polls (status 0 healthy, 4 not).\n"
         "\n"
         "Environment:\n"
         "  VANTLE_HOME     state directory (default ~/.local/state/vantle)\n"
         "  VANTLE_CONFIG   configuration file (default ~/.config/vantle/config.toml)\n"
         "  VANTLE_CALLER   who waits, recorded with each watch (else ZEPHRA_PANE_ID, TMUX_PANE, or cli)\n"
         "  VANTLE_API_URL  GitHub API base the daemon uses (default https://api.github.com)\n"
         "\n"
         "Configuration: " +
         config_path() +
         "\n\n"
         "Run `vantle help COMMAND` (or `vantle COMMAND --help`) for a command's options.";
}

// `vantle help [COMMAND]`: rewritten to `--help` before parsing, but listed
// in the help text after the commands.
constexpr std::string_view k_help_command = "help";

// The command that `arguments` start with, when no later argument names a
// command, help or the version; else nullptr.
const Command* sole_command(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) {
    return nullptr;
  }
  const Command* first = find_command(arguments[1]);
  if (first == nullptr) {
    return nullptr;
  }
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == k_help_command || word == "-h" || word == "--help" || word == "-V" || word == "--version" ||
        find_command(word) != nullptr) {
      return nullptr;
    }
  }
  return first;
}

// Every subcommand is listed for the help text, but only the ones named on
// the command line get their arguments defined (see Command::define), and
// those that exist on demand only when one of them is named or help is
// asked for. `everything` defines them all, for the completion scripts.
void define(CLI::App& app, Args& args, const std::vector<std::string>& arguments, bool everything = false) {
  app.set_version_flag("-V,--version", std::string("vantle ") + k_version);
  app.require_subcommand(1);
  app.footer(help_footer);
  const auto named = [&](std::string_view name) {
    return everything ||
           std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), name) != arguments.end();
  };
  const std::span<const Command> commands = command_table();
  // A command line that starts with a command and names no other (nor help)
  // gets only that command in the parser: building every command's parser
  // would be most of a short command's start-up, and the others cannot
  // change how this line parses.
  if (const Command* sole = sole_command(arguments); sole != nullptr && !everything) {
    CLI::App* sub = app.add_subcommand(std::string(sole->name), command_help(*sole));
    if (sole->define != nullptr) {
      sole->define(*sub, args);
    }
    return;
  }
  const bool on_demand = named("--help") || named("-h") ||
                         std::any_of(commands.begin(), commands.end(),
                                     [&](const Command& command) { return command.on_demand && named(command.name); });
  for (const Command& command : commands) {
    if (command.on_demand && !on_demand) {
      continue;
    }
    CLI::App* sub = app.add_subcommand(std::string(command.name), command_help(command));
    if (command.define != nullptr && named(command.name)) {
      command.define(*sub, args);
    }
  }
  if (on_demand) {
    CLI::App* help = app.add_subcommand(std::string(k_help_command), "list the commands, or show a command's options");
    if (everything) {
      help->add_option("command", "the command whose options to show")->type_name("COMMAND");
    }
  }
}

ArgumentInfo describe_option(const Command* command, const CLI::Option& option) {
  ArgumentInfo info;
  for (const std::string& name : option.get_snames()) {
    info.names.push_back("-" + name);
  }
  for (const std::string& name : option.get_lnames()) {
    info.names.push_back("--" + name);
  }
  info.help = option.get_description();
  info.repeats = info.names.empty() && option.get_items_expected_max() > 1;
  if (option.get_items_expected_max() == 0) {
    return info; // a flag
  }
  // The type name reads "AGENT" or, with a membership check, "AGENT:{claude,codex}".
  const std::string type = option.get_type_name();
  const std::size_t colon = type.find(':');
  info.value_name = type.substr(0, colon);
  if (command != nullptr && command->values != nullptr) {
    info.values = command->values(option.get_single_name(), info.separator);
  }
  if (info.values.empty() && colon != std::string::npos && type.size() > colon + 2 && type[colon + 1] == '{' &&
      type.back() == '}') {
    std::stringstream members(type.substr(colon + 2, type.size() - colon - 3));
    for (std::string member; std::getline(members, member, ',');) {
      info.values.push_back(member);
    }
  }
  return info;
}

std::vector<ArgumentInfo> describe_arguments(const Command* command, const CLI::App& app) {
  std::vector<ArgumentInfo> options;
  std::vector<ArgumentInfo> positionals;
  for (const CLI::Option* option : app.get_options()) {
    ArgumentInfo info = describe_option(command, *option);
    (info.positional() ? positionals : options).push_back(std::move(info));
  }
  options.insert(options.end(), positionals.begin(), positionals.end());
  return options;
}

// The names of the subcommands, in the order of the help listing; then
// those that exist in the parser only on demand.
std::vector<std::string> command_names(CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
    names.push_back(sub->get_name());
  }
  for (const Command& command : command_table()) {
    if (std::find(names.begin(), names.end(), command.name) == names.end()) {
      names.emplace_back(command.name);
    }
  }
  if (std::find(names.begin(), names.end(), k_help_command) == names.end()) {
    names.emplace_back(k_help_command);
  }
  return names;
}

// The command that the first word after the program's name and its options
// names, or nullptr.
const Command* named_command(const std::vector<std::string>& arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i].empty() || arguments[i][0] != '-') {
      return find_command(arguments[i]);
    }
  }
  return nullptr;
}

// The parser's error, with the options a mistyped one may have meant when
// it is one the command does not take.
std::string parse_error_text(const CLI::ParseError& error, const CLI::App& app,
                             const std::vector<std::string>& arguments) {
  std::string text = error.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&error) == nullptr) {
    return text;
  }
  const CLI::App* scope = &app;
  std::vector<std::string> after(arguments.empty() ? arguments.begin() : arguments.begin() + 1, arguments.end());
  if (const Command* named = named_command(arguments); named != nullptr) {
    scope = app.get_subcommand(std::string(named->name));
    after.erase(after.begin(), std::find(after.begin(), after.end(), named->name));
  }
  std::vector<std::string> names;
  for (const CLI::Option* option : scope->get_options()) {
    for (const std::string& name : option->get_lnames()) {
      names.push_back("--" + name);
    }
  }
  return text + option_suggestions(after, names);
}

// Loads the configuration when the command needs it and runs the body.
int run_command(const Command& command, const Args& args, Io& io) {
  Config config;
  if (command.loads_config) {
    Result<Config> loaded = load_config();
    if (!loaded) {
      if (command.unconfigured != nullptr) {
        return command.unconfigured(loaded.error(), io);
      }
      io.err.print("vantle: {}\n", loaded.error());
      return 2;
    }
    config = std::move(*loaded);
  }
  CommandResult result = command.run(args, config, io);
  if (!result) {
    io.err.print("vantle: {}\n", result.error());
    return 2;
  }
  return *result;
}

} // namespace

CommandLineInfo describe_command_line() {
  CLI::App app("One GitHub poller for many coding agents.", "vantle");
  Args args;
  define(app, args, {}, true);
  CommandLineInfo info;
  info.options = describe_arguments(nullptr, app);
  for (const CLI::App* command : std::as_const(app).get_subcommands([](const CLI::App*) { return true; })) {
    if (command->get_name() == k_help_command) {
      info.help = CommandInfo{command->get_name(), command->get_description(), describe_arguments(nullptr, *command)};
      for (const Command& listed : command_table()) {
        info.help.arguments.back().values.emplace_back(listed.name);
      }
      continue;
    }
    info.commands.push_back(CommandInfo{command->get_name(), command->get_description(),
                                        describe_arguments(find_command(command->get_name()), *command)});
  }
  return info;
}

int run(const std::vector<std::string>& given, Io& io) {
  // The parser answers `--version` by throwing; asked for nothing else, the
  // answer needs no parser.
  if (given.size() == 2 && (given[1] == "--version" || given[1] == "-V")) {
    io.out.print("vantle {}\n", k_version);
    return 0;
  }
  if (const Command* sole = sole_command(given); sole != nullptr && sole->direct != nullptr) {
    auto direct = std::make_unique<Args>();
    if (sole->direct(std::span<const std::string>(given).subspan(2), *direct)) {
      return run_command(*sole, *direct, io);
    }
  }
  auto app = std::make_unique<CLI::App>("One GitHub poller for many coding agents.", "vantle");
  auto args = std::make_unique<Args>();
  define(*app, *args, given);
  Result<std::vector<std::string>, std::string> resolved = resolve_command_word(given, command_names(*app));
  if (!resolved) {
    io.err.print("vantle: {}\n", resolved.error());
    return 2;
  }
  const std::vector<std::string>& arguments = *resolved;
  if (arguments != given) {
    // `help COMMAND`: only now is COMMAND named, and only a named command
    // gets its options.
    app = std::make_unique<CLI::App>("One GitHub poller for many coding agents.", "vantle");
    args = std::make_unique<Args>();
    define(*app, *args, arguments);
  }

  std::vector<const char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& a : arguments) {
    argv.push_back(a.c_str());
  }
  if (argv.empty()) {
    argv.push_back("vantle");
  }
  try {
    app->parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    std::ostringstream out;
    std::ostringstream err;
    const bool shown = e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success);
    // A command that must never fail by its own fault (the hook: agents
    // take a failing hook for a refusal) meets a bad command line as it
    // meets a bad configuration.
    const std::string text = shown ? std::string(e.what()) : parse_error_text(e, *app, arguments);
    if (const Command* named = named_command(arguments); !shown && named != nullptr && named->unconfigured != nullptr) {
      return named->unconfigured(fmt::format("{}: {}", named->name, text), io);
    }
    if (text != e.what()) {
      app->exit(CLI::ExtrasError(text, CLI::ExitCodes::ExtrasError), out, err);
    } else {
      app->exit(e, out, err);
    }
    io.out.write(out.str());
    // The parser's complaint quotes the arguments as given: each of its
    // lines is made terminal-safe.
    std::istringstream complaint(err.str());
    for (std::string line; std::getline(complaint, line);) {
      io.err.print("{}\n", terminal_safe(line));
    }
    return shown ? 0 : 2;
  }

  // The parser requires exactly one subcommand, and knows only those of
  // the table.
  const Command* found = find_command(app->get_subcommands().front()->get_name());
  if (found == nullptr) { // `help` reached the parser (`vantle -- help`)
    io.out.write(app->help());
    return 0;
  }
  return run_command(*found, *args, io);
}

} // namespace vantle
