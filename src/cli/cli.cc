#include "cli/cli.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <string_view>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "store/config.h"

namespace vantle {
namespace {

constexpr const char* k_pr_help =
    "a PR (URL, owner/repo#N, 'nick #N', N) or a commit (owner/repo@sha, 'nick@sha', @sha, commit URL)";
constexpr const char* k_until_help =
    "PR: done, green, checks, merged, closed, review, change; commit: checks, green, deployed, change. Several, "
    "joined by commas, are examined in the order given and the first that holds or can no longer be reached decides: "
    "on a merged PR merged,done is met (0) while done,merged cannot be reached (3)";

// The subcommands, in the order of the help listing.
constexpr std::array<std::string_view, 10> k_commands = {
    "state", "wait", "watch", "unwatch", "list", "status", "daemon", "hook", "install-launchd", "install-systemd"};

bool is_command(std::string_view name) {
  return std::find(k_commands.begin(), k_commands.end(), name) != k_commands.end();
}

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

// Edits between two ASCII-lower-cased names, an adjacent swap counting as
// one edit ("lsit" is one away from "list").
std::size_t edit_distance(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) {
    d[i][0] = i;
  }
  for (std::size_t j = 0; j <= b.size(); ++j) {
    d[0][j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The commands a typo may have meant: those it begins (all of them, when
// several), else the nearest within two edits, and within half the typo's
// length (the first listed on a tie).
std::vector<std::string_view> suggest_commands(std::string_view typo) {
  std::vector<std::string_view> prefixed;
  for (std::string_view command : k_commands) {
    if (!typo.empty() && command.substr(0, typo.size()) == typo) {
      prefixed.push_back(command);
    }
  }
  if (!prefixed.empty()) {
    return prefixed;
  }
  std::optional<std::string_view> best;
  std::size_t best_distance = std::min<std::size_t>(2, typo.size() / 2) + 1;
  for (std::string_view command : k_commands) {
    if (const std::size_t distance = edit_distance(typo, command); distance < best_distance) {
      best = command;
      best_distance = distance;
    }
  }
  return best ? std::vector<std::string_view>{*best} : std::vector<std::string_view>{};
}

std::string unknown_command(std::string_view name) {
  const std::vector<std::string_view> meant = suggest_commands(name);
  if (meant.empty()) {
    return fmt::format("unknown command '{}' (see `vantle --help`)", name);
  }
  std::string choices = fmt::format("'{}'", meant.front());
  for (std::size_t i = 1; i < meant.size(); ++i) {
    choices += fmt::format("{}'{}'", i + 1 == meant.size() ? " or " : ", ", meant[i]);
  }
  return fmt::format("unknown command '{}' (did you mean {}?)", name, choices);
}

// `vantle help` and `vantle help COMMAND` as the parser knows them (--help),
// or the message for a first word that names no command.
Result<std::vector<std::string>, std::string> resolve_command_word(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2 || (!arguments[1].empty() && arguments[1].front() == '-')) {
    return arguments;
  }
  const std::string& word = arguments[1];
  if (word == "help") {
    if (arguments.size() == 2 || arguments[2].empty() || arguments[2].front() == '-') {
      return std::vector<std::string>{arguments[0], "--help"};
    }
    if (!is_command(arguments[2])) {
      return fail(unknown_command(arguments[2]));
    }
    return std::vector<std::string>{arguments[0], arguments[2], "--help"};
  }
  if (!is_command(word)) {
    return fail(unknown_command(word));
  }
  return arguments;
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

  StateArgs state_args;
  WaitArgs wait_args;
  std::string timeout_text = "3600";
  std::vector<std::string> watch_refs;
  std::vector<std::string> unwatch_refs;
  ListArgs list_args;
  bool status_json = false;
  bool once = false;
  std::string agent;
};

// Every subcommand is listed for the help text, but only the ones named on
// the command line get their arguments defined: building all of CLI11's
// option objects would cost every short-lived command a good part of its
// start-up time.
void define(CLI::App& app, Parsed& p, const std::vector<std::string>& arguments) {
  app.set_version_flag("-V,--version", std::string("vantle ") + k_version);
  app.require_subcommand(1);
  app.footer(help_footer);
  const auto named = [&](std::string_view name) {
    return std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), name) != arguments.end();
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
    p.wait->add_option("--poll", p.wait_args.poll, "seconds between local reads (default 1)")
        ->type_name("POLL")
        ->capture_default_str();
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
    p.hook->add_option("agent", p.agent, "the agent that runs the hook: claude")
        ->required()
        ->type_name("AGENT")
        ->check(CLI::IsMember({"claude"}));
  }
  p.install_launchd = app.add_subcommand("install-launchd", "run the daemon at login (macOS)");
  p.install_systemd = app.add_subcommand("install-systemd", "run the daemon as a systemd user service (Linux)");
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
  if (p.install_launchd->parsed()) {
    return cmd_install_launchd(config, io);
  }
  return cmd_install_systemd(config, io);
}

} // namespace

int run(const std::vector<std::string>& given, Io& io) {
  Result<std::vector<std::string>, std::string> resolved = resolve_command_word(given);
  if (!resolved) {
    io.err.print("vantle: {}\n", resolved.error());
    return 2;
  }
  const std::vector<std::string>& arguments = *resolved;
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
