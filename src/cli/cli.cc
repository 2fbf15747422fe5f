#include "cli/cli.h"

#include "agents/mcp_tools.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string_view>
#include <utility>

#include <CLI/CLI.hpp>

#include "cli/command_line.h"
#include "cli/command_word.h"
#include "cli/commands.h"
#include "cli/commit_conditions.h"
#include "cli/completion.h"
#include "cli/hook_agents.h"
#include "cli/pr_commands.h"
#include "store/config.h"

namespace vantle {
namespace {

constexpr const char* k_pr_help =
    "a PR (URL, owner/repo#N, 'nick #N', N) or a commit (owner/repo@sha, 'nick@sha', @sha, commit URL)";
constexpr const char* k_until_help =
    "PR: done, green, checks, merged, closed, review, change; commit: checks, green, deployed, change. Several, "
    "joined by commas, are examined in the order given and the first that holds or can no longer be reached decides: "
    "on a merged PR merged,done is met (0) while done,merged cannot be reached (3)";

// CLI11 wraps negative numbers into huge unsigned values and clamps values
// past 2^64 silently, so the timeout is read as text and checked here.
std::optional<std::uint64_t> parse_unsigned(const std::string& text) {
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

// A finite number above 0 written as a plain decimal number (a fraction and
// an exponent allowed): "nan", "inf" and hexadecimal forms are refused, so
// a wait can never sleep forever or spin.
bool positive_seconds(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && errno == 0 && std::isfinite(value) && value > 0;
}

// What `vantle --help` ends with; built only when help is shown.
std::string help_footer() {
  return "Exit status (the same for every command):\n"
         "  0  success, or the awaited condition holds\n"
         "  1  a wait timed out; an installer could not write its file or start the service\n"
         "  2  usage or input error, or a PR or commit GitHub does not have\n"
         "  3  the awaited condition can no longer be reached\n"
         "  4  no data yet, or the daemon is not polling\n"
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

// The text with its line breaks turned into spaces.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return text;
}

struct Parsed {
  CLI::App* state = nullptr;
  CLI::App* wait = nullptr;
  CLI::App* watch = nullptr;
  CLI::App* unwatch = nullptr;
  CLI::App* list = nullptr;
  CLI::App* status = nullptr;
  CLI::App* daemon = nullptr;
  CLI::App* hook = nullptr;
  CLI::App* install_launchd = nullptr;
  CLI::App* install_systemd = nullptr;
  CLI::App* completion = nullptr;
  CLI::App* install_hook = nullptr;
  CLI::App* uninstall_hook = nullptr;
  CLI::App* mcp = nullptr;

  StateArgs state_args;
  WaitArgs wait_args;
  std::string timeout_text = "3600";
  std::vector<std::string> watch_refs;
  std::vector<std::string> unwatch_refs;
  ListArgs list_args;
  bool status_json = false;
  bool once = false;
  std::string agent;
  std::string shell;
  bool project = false;
  std::string max_wait_text = "50";
};

// "claude, codex, ..., qwen or opencode"
std::string agent_list() {
  std::string out;
  for (std::size_t i = 0; i < k_hook_agents.size(); ++i) {
    out += i == 0 ? "" : i + 1 == k_hook_agents.size() ? " or " : ", ";
    out += k_hook_agents[i];
  }
  return out;
}

void add_agent(CLI::App& command, Parsed& p) {
  command.add_option("agent", p.agent, "the coding agent: " + agent_list())
      ->required()
      ->type_name("AGENT")
      ->check(CLI::IsMember(std::vector<std::string>(k_hook_agents.begin(), k_hook_agents.end())));
}

void add_hook_installers(CLI::App& app, Parsed& p, bool install_named, bool uninstall_named) {
  p.install_hook =
      app.add_subcommand("install-hook", "register the hook in an agent's settings (" + agent_list() + ")");
  if (install_named) {
    add_agent(*p.install_hook, p);
    p.install_hook->add_flag("--project", p.project, "the current checkout's settings instead of your own");
  }
  p.uninstall_hook = app.add_subcommand("uninstall-hook", "remove the hook that install-hook registered");
  if (uninstall_named) {
    add_agent(*p.uninstall_hook, p);
    p.uninstall_hook->add_flag("--project", p.project, "the current checkout's settings instead of your own");
  }
}

// Every subcommand is listed for the help text, but only the ones named on
// the command line get their arguments defined: building all of CLI11's
// option objects would cost every short-lived command a good part of its
// start-up time. `everything` defines them all, for the completion scripts.
void define(CLI::App& app, Parsed& p, const std::vector<std::string>& arguments, bool everything = false) {
  app.set_version_flag("-V,--version", std::string("vantle ") + k_version);
  app.require_subcommand(1);
  app.footer(help_footer);
  const auto named = [&](std::string_view name) {
    return everything ||
           std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), name) != arguments.end();
  };

  p.state = app.add_subcommand("state", "current state of a PR or commit (local, instant)");
  if (named("state")) {
    p.state->add_option("pr", p.state_args.pr, k_pr_help)->required()->type_name("PR");
    p.state->add_flag("--json", p.state_args.json, "print the record as one line of JSON");
    p.state->add_flag("--fresh", p.state_args.fresh, "ask the daemon for a poll first (<= 90 s)");
    p.state->add_option("--workflow", p.state_args.workflow, "commits: only runs/statuses whose name contains this")
        ->type_name("WORKFLOW");
  }

  p.wait = app.add_subcommand("wait", "block until a PR or commit reaches a condition");
  if (named("wait")) {
    p.wait->add_option("pr", p.wait_args.pr, k_pr_help)->required()->type_name("PR");
    p.wait->add_option("--until", p.wait_args.until, k_until_help)->required()->type_name("UNTIL");
    p.wait
        ->add_option("--env", p.wait_args.env,
                     "commits, deployed: environment name as the repo names it, or 'any' (production also matches "
                     "prod/prd, staging stage/stg, development dev)")
        ->type_name("ENV")
        ->capture_default_str();
    p.wait
        ->add_option("--workflow", p.wait_args.workflow,
                     "commits, checks/green: only runs/statuses whose name contains this")
        ->type_name("WORKFLOW");
    p.wait->add_option("--timeout", p.timeout_text, "seconds (default 3600)")
        ->type_name("TIMEOUT")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& text) {
              return parse_unsigned(text) ? std::string() : "'" + text + "' is not an unsigned 64-bit integer";
            },
            "", "unsigned"));
    p.wait
        ->add_option("--poll", p.wait_args.poll,
                     "most seconds between two reads of the record (default: read on change, at least every 5 s)")
        ->type_name("POLL")
        ->check(CLI::Validator(
            [](std::string& text) {
              return positive_seconds(text) ? std::string() : "'" + text + "' is not a number of seconds above 0";
            },
            "", "seconds"));
  }

  p.watch = app.add_subcommand("watch", "track PRs the discovery search does not find");
  if (named("watch")) {
    p.watch->add_option("pr", p.watch_refs, "PRs to track (URL, owner/repo#N, 'nick #N', N)")->type_name("PR");
  }
  p.unwatch = app.add_subcommand("unwatch", "stop tracking PRs");
  if (named("unwatch")) {
    p.unwatch->add_option("pr", p.unwatch_refs, "PRs to stop tracking (URL, owner/repo#N, 'nick #N', N)")
        ->type_name("PR");
  }

  p.list = app.add_subcommand("list", "tracked PRs");
  if (named("list")) {
    p.list->add_flag("--ready", p.list_args.ready, "only PRs that meet `done`");
    p.list->add_flag("--all", p.list_args.all, "include merged/closed");
    p.list->add_flag("--json", p.list_args.json, "print one JSON array of the PRs");
  }

  p.status = app.add_subcommand("status", "daemon health and GitHub budget");
  if (named("status")) {
    p.status->add_flag("--json", p.status_json, "print one line of JSON (for scripts and agents)");
  }
  p.daemon = app.add_subcommand("daemon", "run the poller (usually under launchd or systemd)");
  if (named("daemon")) {
    p.daemon->add_flag("--once", p.once, "poll once and exit");
  }
  p.hook = app.add_subcommand("hook", "agent hook that refuses GitHub polling loops");
  if (named("hook")) {
    add_agent(*p.hook, p);
  }
  p.install_launchd = app.add_subcommand("install-launchd", "run the daemon at login (macOS)");
  p.install_systemd = app.add_subcommand("install-systemd", "run the daemon as a systemd user service (Linux)");
  // The hook installers are run once in a while: their subcommands exist only
  // when the command line names them or asks for help (the only text that
  // lists them), which spares every other command, the hook above all, their
  // start-up cost.
  const bool install = named("install-hook");
  const bool uninstall = named("uninstall-hook");
  if (install || uninstall || named("--help") || named("-h")) {
    add_hook_installers(app, p, install, uninstall);
  }
  p.mcp = app.add_subcommand("mcp", "serve the Model Context Protocol on standard input and output");
  if (named("mcp")) {
    p.mcp
        ->add_option("--max-wait", p.max_wait_text,
                     "longest seconds a wait call runs before it answers still waiting (default 50)")
        ->type_name("SECONDS")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& text) {
              return positive_seconds(text) ? std::string() : "'" + text + "' is not a number of seconds above 0";
            },
            "", "seconds"));
  }
  p.completion = app.add_subcommand("completion", "print a shell completion script (bash, zsh or fish)");
  if (named("completion")) {
    p.completion->add_option("shell", p.shell, "the shell: bash, zsh or fish")
        ->required()
        ->type_name("SHELL")
        ->check(CLI::IsMember(std::vector<std::string>(k_completion_shells.begin(), k_completion_shells.end())));
  }
}

// The values of the arguments that accept a fixed list, by subcommand and
// argument name. Checks of the form IsMember({...}) are also read from the
// parser's own description of them.
std::vector<std::string> known_values(std::string_view command, std::string_view argument, char& separator) {
  const auto texts = [](const auto& list) { return std::vector<std::string>(list.begin(), list.end()); };
  if ((command == "hook" || command == "install-hook" || command == "uninstall-hook") && argument == "agent") {
    return texts(k_hook_agents);
  }
  if (command == "completion" && argument == "shell") {
    return texts(k_completion_shells);
  }
  if (command == "wait" && argument == "until") {
    std::vector<std::string> all = texts(k_pr_conditions);
    for (std::string_view name : k_commit_condition_names) {
      if (std::find(all.begin(), all.end(), name) == all.end()) {
        all.emplace_back(name);
      }
    }
    separator = ',';
    return all;
  }
  return {};
}

ArgumentInfo describe_option(std::string_view command, const CLI::Option& option) {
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
  info.values = known_values(command, option.get_single_name(), info.separator);
  if (info.values.empty() && colon != std::string::npos && type.size() > colon + 2 && type[colon + 1] == '{' &&
      type.back() == '}') {
    std::stringstream members(type.substr(colon + 2, type.size() - colon - 3));
    for (std::string member; std::getline(members, member, ',');) {
      info.values.push_back(member);
    }
  }
  return info;
}

std::vector<ArgumentInfo> describe_arguments(std::string_view command, const CLI::App& app) {
  std::vector<ArgumentInfo> options;
  std::vector<ArgumentInfo> positionals;
  for (const CLI::Option* option : app.get_options()) {
    ArgumentInfo info = describe_option(command, *option);
    (info.positional() ? positionals : options).push_back(std::move(info));
  }
  options.insert(options.end(), positionals.begin(), positionals.end());
  return options;
}

CommandResult dispatch(Parsed& p, const Config& config, Io& io) {
  if (p.state->parsed()) {
    return cmd_state(p.state_args, config, io);
  }
  if (p.wait->parsed()) {
    p.wait_args.timeout = *parse_unsigned(p.timeout_text);
    return cmd_wait(p.wait_args, config, io);
  }
  if (p.watch->parsed()) {
    return cmd_watch(p.watch_refs, config, io);
  }
  if (p.unwatch->parsed()) {
    return cmd_unwatch(p.unwatch_refs, config, io);
  }
  if (p.list->parsed()) {
    return cmd_list(p.list_args, config, io);
  }
  if (p.status->parsed()) {
    return cmd_status(p.status_json, config, io);
  }
  if (p.daemon->parsed()) {
    return cmd_daemon(p.once, config, io);
  }
  if (p.hook->parsed()) {
    return cmd_hook(p.agent, config, io);
  }
  if (p.install_hook != nullptr && p.install_hook->parsed()) {
    return cmd_install_hook(p.agent, p.project, io);
  }
  if (p.uninstall_hook != nullptr && p.uninstall_hook->parsed()) {
    return cmd_uninstall_hook(p.agent, p.project, io);
  }
  if (p.mcp->parsed()) {
    return cmd_mcp(std::strtod(p.max_wait_text.c_str(), nullptr), config, io);
  }
  if (p.install_launchd->parsed()) {
    return cmd_install_launchd(config, io);
  }
  return cmd_install_systemd(config, io);
}

// The names of the subcommands, in the order of the help listing; the hook
// installers too, which exist in the parser only when named.
std::vector<std::string> command_names(CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
    names.push_back(sub->get_name());
  }
  for (const char* installer : {"install-hook", "uninstall-hook"}) {
    if (std::find(names.begin(), names.end(), installer) == names.end()) {
      names.emplace_back(installer);
    }
  }
  return names;
}

} // namespace

CommandLineInfo describe_command_line() {
  CLI::App app("One GitHub poller for many coding agents.", "vantle");
  Parsed parsed;
  define(app, parsed, {}, true);
  CommandLineInfo info;
  info.options = describe_arguments("", app);
  for (const CLI::App* command : std::as_const(app).get_subcommands([](const CLI::App*) { return true; })) {
    info.commands.push_back(CommandInfo{command->get_name(), command->get_description(),
                                        describe_arguments(command->get_name(), *command)});
  }
  return info;
}

int run(const std::vector<std::string>& given, Io& io) {
  auto app = std::make_unique<CLI::App>("One GitHub poller for many coding agents.", "vantle");
  auto parsed = std::make_unique<Parsed>();
  define(*app, *parsed, given);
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
    parsed = std::make_unique<Parsed>();
    define(*app, *parsed, arguments);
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
    app->exit(e, out, err);
    io.out.write(out.str());
    io.err.write(err.str());
    return shown ? 0 : 2;
  }

  // A completion script comes from the command line alone: a broken
  // configuration must not break the shell that sources it.
  if (parsed->completion->parsed()) {
    return cmd_completion(parsed->shell, io);
  }
  Result<Config> config = load_config();
  if (!config) {
    // Agents take a failing hook for a refusal: with a bad configuration
    // the hook says so and allows, instead of blocking every shell command.
    // The agent's input is read all the same, so that the agent never
    // writes into a closed pipe.
    if (parsed->hook->parsed()) {
      (void)io.input.read_all();
      io.err.print("vantle: {} (the hook allows every command until it is fixed)\n", one_line(config.error()));
      return 0;
    }
    io.err.print("vantle: {}\n", config.error());
    return 2;
  }
  CommandResult result = dispatch(*parsed, *config, io);
  if (!result) {
    io.err.print("vantle: {}\n", result.error());
    return 2;
  }
  return *result;
}

} // namespace vantle
