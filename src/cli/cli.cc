#include "cli/cli.h"

#include <algorithm>
#include <sstream>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/hook_agents.h"

namespace vantle {
namespace {

constexpr const char* k_pr_help =
    "a PR (URL, owner/repo#N, 'nick #N', N) or a commit (owner/repo@sha, 'nick@sha', @sha, commit URL)";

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
  CLI::App* install_hook = nullptr;
  CLI::App* uninstall_hook = nullptr;

  StateArgs state_args;
  WaitArgs wait_args;
  std::string timeout_text = "3600";
  std::vector<std::string> watch_refs;
  std::vector<std::string> unwatch_refs;
  ListArgs list_args;
  bool once = false;
  std::string agent;
  bool project = false;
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
// start-up time.
void define(CLI::App& app, Parsed& p, const std::vector<std::string>& arguments) {
  app.set_version_flag("-V,--version", std::string("vantle ") + k_version);
  app.require_subcommand(1);
  const auto named = [&](std::string_view name) {
    return std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), name) != arguments.end();
  };

  p.state = app.add_subcommand("state", "current state of a PR or commit (local, instant)");
  if (named("state")) {
    p.state->add_option("pr", p.state_args.pr, k_pr_help)->required()->type_name("PR");
    p.state->add_flag("--json", p.state_args.json);
    p.state->add_flag("--fresh", p.state_args.fresh, "ask the daemon for a poll first (<= 90 s)");
    p.state->add_option("--workflow", p.state_args.workflow, "commits: only runs/statuses whose name contains this")
        ->type_name("WORKFLOW");
  }

  p.wait = app.add_subcommand("wait", "block until a PR or commit reaches a condition");
  if (named("wait")) {
    p.wait->add_option("pr", p.wait_args.pr, k_pr_help)->required()->type_name("PR");
    p.wait
        ->add_option("--until", p.wait_args.until,
                     "PR: done, green, checks, merged, closed, review, change; commit: checks, green, deployed, change "
                     "(comma = any)")
        ->required()
        ->type_name("UNTIL");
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
    p.wait->add_option("--poll", p.wait_args.poll, "seconds between local reads (default 1)")
        ->type_name("POLL")
        ->capture_default_str();
  }

  p.watch = app.add_subcommand("watch", "track PRs the discovery search does not find");
  if (named("watch")) {
    p.watch->add_option("pr", p.watch_refs)->type_name("PR");
  }
  p.unwatch = app.add_subcommand("unwatch", "stop tracking PRs");
  if (named("unwatch")) {
    p.unwatch->add_option("pr", p.unwatch_refs)->type_name("PR");
  }

  p.list = app.add_subcommand("list", "tracked PRs");
  if (named("list")) {
    p.list->add_flag("--ready", p.list_args.ready, "only PRs that meet `done`");
    p.list->add_flag("--all", p.list_args.all, "include merged/closed");
    p.list->add_flag("--json", p.list_args.json);
  }

  p.status = app.add_subcommand("status", "daemon health and GitHub budget");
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
    return cmd_status(config, io);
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
  if (p.install_launchd->parsed()) {
    return cmd_install_launchd(config, io);
  }
  return cmd_install_systemd(config, io);
}

} // namespace

int run(const std::vector<std::string>& arguments, Io& io) {
  CLI::App app("One GitHub poller for many coding agents.", "vantle");
  Parsed parsed;
  define(app, parsed, arguments);

  std::vector<const char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& a : arguments) {
    argv.push_back(a.c_str());
  }
  if (argv.empty()) {
    argv.push_back("vantle");
  }
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    std::ostringstream out;
    std::ostringstream err;
    const bool shown = e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success);
    app.exit(e, out, err);
    io.out.write(out.str());
    io.err.write(err.str());
    return shown ? 0 : 2;
  }

  Result<Config> config = load_config();
  if (!config) {
    // Agents take a failing hook for a refusal: with a bad configuration
    // the hook says so and allows, instead of blocking every shell command.
    // The agent's input is read all the same, so that the agent never
    // writes into a closed pipe.
    if (parsed.hook->parsed()) {
      (void)io.input.read_all();
      io.err.print("vantle: {} (the hook allows every command until it is fixed)\n", one_line(config.error()));
      return 0;
    }
    io.err.print("vantle: {}\n", config.error());
    return 2;
  }
  CommandResult result = dispatch(parsed, *config, io);
  if (!result) {
    io.err.print("vantle: {}\n", result.error());
    return 2;
  }
  return *result;
}

} // namespace vantle
