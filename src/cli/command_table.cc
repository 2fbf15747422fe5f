#include "cli/command_table.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "cli/cli11.h"
#include <fmt/format.h>

#include "agents/hook_agents.h"
#include "agents/hook_commands.h"
#include "agents/mcp_install.h"
#include "cli/cmd_start.h"
#include "cli/completion.h"
#include "cli/pr_commands.h"
#include "util/time.h"
#include "wait/commit_conditions.h"

namespace vantle {
namespace {

constexpr const char* k_pr_help =
    "a PR (URL, owner/repo#N, 'nick #N', N) or a commit (owner/repo@sha, 'nick@sha', @sha, commit URL)";
constexpr const char* k_until_help =
    "PR: done, green, required, checks, merged, closed, review, change; commit: checks, green, deployed, change. "
    "Several, "
    "joined by commas, are examined in the order given and the first that holds or can no longer be reached decides: "
    "on a merged PR merged,done is met (0) while done,merged cannot be reached (3)";
constexpr const char* k_project_help = "the current checkout's settings instead of your own";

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

// A duration with an optional unit ("90", "90s", "10m", "1h"), rewritten
// as its whole seconds before the option's value is set.
CLI::Validator whole_seconds() {
  return CLI::Validator(
      [](std::string& text) {
        const std::optional<std::uint64_t> seconds = parse_whole_duration(text);
        if (!seconds) {
          return fmt::format("'{}' is not a duration in whole seconds (write {})", text, k_duration_forms);
        }
        text = std::to_string(*seconds);
        return std::string();
      },
      "", "duration");
}

// A finite duration above 0 (a fraction allowed), rewritten as its seconds:
// "nan", "inf" and hexadecimal forms are refused, so a wait can never sleep
// forever or spin.
CLI::Validator positive_seconds() {
  return CLI::Validator(
      [](std::string& text) {
        const std::optional<double> seconds = parse_positive_duration(text);
        if (!seconds) {
          return fmt::format("'{}' is not a number of seconds above 0 (write {})", text, k_duration_forms);
        }
        text = fmt::format("{}", *seconds);
        return std::string();
      },
      "", "duration");
}

template <class List> std::vector<std::string> texts(const List& list) {
  return std::vector<std::string>(list.begin(), list.end());
}

// "claude, codex, ..., qwen or opencode"
std::string agent_list() {
  std::string out;
  for (std::size_t i = 0; i < k_hook_agents.size(); ++i) {
    out += i == 0 ? "" : i + 1 == k_hook_agents.size() ? " or " : ", ";
    out += k_hook_agents[i];
  }
  return out;
}

void define_state(CLI::App& command, Args& args) {
  command.add_option("pr", args.state.pr, k_pr_help)->required()->type_name("PR");
  command.add_flag("--json", args.state.json, "print the record as one line of JSON");
  command.add_flag("--fresh", args.state.fresh, "ask the daemon for a poll first (<= 90 s)");
  command.add_option("--workflow", args.state.workflow, "commits: only runs/statuses whose name contains this")
      ->type_name("WORKFLOW");
}

// Sets the flag of `flags` that `word` names, unless it was set already
// (the parser's business then, as is any other word).
bool direct_flag(std::string_view word, std::initializer_list<std::pair<std::string_view, bool*>> flags) {
  for (const auto& [name, value] : flags) {
    if (word == name && !*value) {
      *value = true;
      return true;
    }
  }
  return false;
}

// "state REF [--json] [--fresh]", REF a word of its own.
bool direct_state(std::span<const std::string> words, Args& args) {
  bool found = false;
  for (const std::string& word : words) {
    if (word.empty()) {
      return false;
    }
    if (word[0] != '-' && !found) {
      args.state.pr = word;
      found = true;
    } else if (!direct_flag(word, {{"--json", &args.state.json}, {"--fresh", &args.state.fresh}})) {
      return false;
    }
  }
  return found;
}

// "list [--ready] [--all] [--json]".
bool direct_list(std::span<const std::string> words, Args& args) {
  return std::all_of(words.begin(), words.end(), [&](const std::string& word) {
    return direct_flag(word, {{"--ready", &args.list.ready}, {"--all", &args.list.all}, {"--json", &args.list.json}});
  });
}

// "hook AGENT".
bool direct_hook(std::span<const std::string> words, Args& args) {
  if (words.size() != 1 || std::find(k_hook_agents.begin(), k_hook_agents.end(), words[0]) == k_hook_agents.end()) {
    return false;
  }
  args.agent = words[0];
  return true;
}

void define_wait(CLI::App& command, Args& args) {
  command.add_option("pr", args.wait.pr, k_pr_help)->required()->type_name("PR");
  command.add_option("--until", args.wait.until, k_until_help)->required()->type_name("UNTIL");
  command.add_flag("--json", args.wait.json,
                   "print the final answer as one compact JSON object (condition, ending, line, reason, record, "
                   "status)");
  command
      .add_option("--env", args.wait.env,
                  "commits, deployed: environment name as the repo names it, or 'any' (production also matches "
                  "prod/prd, staging stage/stg, development dev)")
      ->type_name("ENV")
      ->capture_default_str();
  command
      .add_option("--workflow", args.wait.workflow,
                  "commits, checks/green: only runs/statuses whose name contains this")
      ->type_name("WORKFLOW");
  command.add_option("--timeout", args.timeout_text, "seconds, or with a unit: 90s, 10m, 1h (default 3600)")
      ->type_name("TIMEOUT")
      ->capture_default_str()
      ->transform(whole_seconds());
  command
      .add_option("--poll", args.wait.poll,
                  "most seconds between two reads of the record, or with a unit: 30s, 2m (default: read on change, "
                  "at least every 5 s)")
      ->type_name("POLL")
      ->transform(positive_seconds());
  command
      .add_option_function<double>(
          "--heartbeat", [&args](const double& seconds) { args.wait.heartbeat = seconds; },
          "where standard error is no terminal, a still-waiting line on it every SECONDS (for shells that kill a "
          "silent command)")
      ->type_name("SECONDS")
      ->transform(positive_seconds());
}

// Several conditions may be joined by commas: every PR and commit condition.
std::vector<std::string> wait_values(std::string_view argument, char& separator) {
  if (argument != "until") {
    return {};
  }
  std::vector<std::string> all = texts(k_pr_conditions);
  for (std::string_view name : k_commit_condition_names) {
    if (std::find(all.begin(), all.end(), name) == all.end()) {
      all.emplace_back(name);
    }
  }
  separator = ',';
  return all;
}

void define_agent(CLI::App& command, Args& args) {
  command.add_option("agent", args.agent, "the coding agent: " + agent_list())
      ->required()
      ->type_name("AGENT")
      ->check(CLI::IsMember(texts(k_hook_agents)));
}

void define_hook_installer(CLI::App& command, Args& args) {
  define_agent(command, args);
  command.add_flag("--project", args.project, k_project_help);
}

std::vector<std::string> agent_values(std::string_view argument, char&) {
  return argument == "agent" ? texts(k_hook_agents) : std::vector<std::string>();
}

constexpr std::array k_commands = {
    Command{.name = "state",
            .help = "current state of a PR or commit (local, instant)",
            .define = define_state,
            .direct = direct_state,
            .run = [](const Args& args, const Config& config, Io& io) { return cmd_state(args.state, config, io); }},
    Command{.name = "wait",
            .help = "block until a PR or commit reaches a condition",
            .define = define_wait,
            .run =
                [](const Args& args, const Config& config, Io& io) {
                  WaitArgs wait = args.wait;
                  wait.timeout = *parse_unsigned(args.timeout_text); // checked by the parser
                  return cmd_wait(wait, config, io);
                },
            .values = wait_values},
    Command{
        .name = "watch",
        .help = "track PRs the discovery search does not find",
        .define =
            [](CLI::App& command, Args& args) {
              command.add_option("pr", args.refs, "PRs to track (URL, owner/repo#N, 'nick #N', N)")->type_name("PR");
            },
        .run = [](const Args& args, const Config& config, Io& io) { return cmd_watch(args.refs, config, io); }},
    Command{.name = "unwatch",
            .help = "stop tracking PRs",
            .define =
                [](CLI::App& command, Args& args) {
                  command.add_option("pr", args.refs, "PRs to stop tracking (URL, owner/repo#N, 'nick #N', N)")
                      ->type_name("PR");
                },
            .run = [](const Args& args, const Config& config, Io& io) { return cmd_unwatch(args.refs, config, io); }},
    Command{.name = "list",
            .help = "tracked PRs",
            .define =
                [](CLI::App& command, Args& args) {
                  command.add_flag("--ready", args.list.ready, "only PRs that meet `done`");
                  command.add_flag("--all", args.list.all, "include merged/closed");
                  command.add_flag("--json", args.list.json, "print one JSON array of the PRs");
                },
            .direct = direct_list,
            .run = [](const Args& args, const Config& config, Io& io) { return cmd_list(args.list, config, io); }},
    Command{.name = "status",
            .help = "daemon health and GitHub budget",
            .define =
                [](CLI::App& command, Args& args) {
                  command.add_flag("--json", args.json, "print one line of JSON (for scripts and agents)");
                },
            .run = [](const Args& args, const Config& config, Io& io) { return cmd_status(args.json, config, io); }},
    Command{
        .name = "daemon",
        .help = "run the poller (usually under launchd or systemd)",
        .define = [](CLI::App& command, Args& args) { command.add_flag("--once", args.once, "poll once and exit"); },
        .run = [](const Args& args, const Config& config, Io& io) { return cmd_daemon(args.once, config, io); }},
    // Agents take a failing hook for a refusal: with a bad configuration the
    // hook says so and allows, instead of blocking every shell command.
    Command{.name = "hook",
            .help = "agent hook that refuses GitHub polling loops",
            .define = define_agent,
            .direct = direct_hook,
            .run = [](const Args& args, const Config& config, Io& io) { return run_hook(args.agent, config, io); },
            .values = agent_values,
            .unconfigured = run_hook_unconfigured},
    Command{.name = "install-launchd",
            .help = "run the daemon at login (macOS)",
            .run = [](const Args&, const Config& config, Io& io) { return cmd_install_launchd(config, io); }},
    Command{.name = "install-systemd",
            .help = "run the daemon as a systemd user service (Linux)",
            .run = [](const Args&, const Config& config, Io& io) { return cmd_install_systemd(config, io); }},
    Command{.name = "start",
            .help = "run the daemon in the background, logging to daemon.log (where no service manager runs it)",
            .run = [](const Args&, const Config& config, Io& io) { return cmd_start(config, io); },
            .on_demand = true},
    Command{.name = "stop",
            .help = "stop the daemon of this state directory",
            .run = [](const Args&, const Config& config, Io& io) { return cmd_stop(config, io); },
            .on_demand = true,
            .loads_config = false},
    Command{.name = "install-hook",
            .help = "register the hook in an agent's settings ({agents})",
            .define = define_hook_installer,
            .run = [](const Args& args, const Config&, Io& io) { return install_hook(args.agent, args.project, io); },
            .values = agent_values,
            .on_demand = true},
    Command{.name = "uninstall-hook",
            .help = "remove the hook that install-hook registered",
            .define = define_hook_installer,
            .run = [](const Args& args, const Config&, Io& io) { return uninstall_hook(args.agent, args.project, io); },
            .values = agent_values,
            .on_demand = true},
    Command{.name = "install-mcp",
            .help = "register vantle's MCP server in an agent's configuration ({agents})",
            .define = define_hook_installer,
            .run = [](const Args& args, const Config&, Io& io) { return install_mcp(args.agent, args.project, io); },
            .values = agent_values,
            .on_demand = true},
    Command{.name = "uninstall-mcp",
            .help = "remove the MCP server that install-mcp registered",
            .define = define_hook_installer,
            .run = [](const Args& args, const Config&, Io& io) { return uninstall_mcp(args.agent, args.project, io); },
            .values = agent_values,
            .on_demand = true},
    Command{.name = "setup",
            .help = "register the hook and the MCP server for an agent",
            .define = define_hook_installer,
            .run = [](const Args& args, const Config&, Io& io) { return setup_agent(args.agent, args.project, io); },
            .values = agent_values,
            .on_demand = true},
    Command{.name = "mcp",
            .help = "serve the Model Context Protocol on standard input and output",
            .define =
                [](CLI::App& command, Args& args) {
                  command
                      .add_option("--max-wait", args.max_wait_text,
                                  "longest seconds a wait call runs before it answers still waiting, or with a unit: "
                                  "2m (default 50)")
                      ->type_name("SECONDS")
                      ->capture_default_str()
                      ->transform(positive_seconds());
                },
            .run = [](const Args& args, const Config& config,
                      Io& io) { return cmd_mcp(std::strtod(args.max_wait_text.c_str(), nullptr), config, io); }},
    // A completion script comes from the command line alone: a broken
    // configuration must not break the shell that sources it.
    Command{.name = "completion",
            .help = "print a shell completion script (bash, zsh or fish)",
            .define =
                [](CLI::App& command, Args& args) {
                  command.add_option("shell", args.shell, "the shell: bash, zsh or fish")
                      ->required()
                      ->type_name("SHELL")
                      ->check(CLI::IsMember(texts(k_completion_shells)));
                },
            .run = [](const Args& args, const Config&, Io& io) -> CommandResult {
              return cmd_completion(args.shell, io);
            },
            .values =
                [](std::string_view argument, char&) {
                  return argument == "shell" ? texts(k_completion_shells) : std::vector<std::string>();
                },
            .loads_config = false},
};

} // namespace

std::span<const Command> command_table() { return k_commands; }

const Command* find_command(std::string_view name) {
  const auto found =
      std::find_if(k_commands.begin(), k_commands.end(), [&](const Command& command) { return command.name == name; });
  return found == k_commands.end() ? nullptr : &*found;
}

std::string command_help(const Command& command) {
  std::string help(command.help);
  constexpr std::string_view k_agents = "{agents}";
  if (const std::size_t at = help.find(k_agents); at != std::string::npos) {
    help.replace(at, k_agents.size(), agent_list());
  }
  return help;
}

} // namespace vantle
