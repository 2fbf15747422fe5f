#include "cli/hook.h"

#include "util/regex.h"

namespace vantle {
namespace {

// Where a new shell command can begin, optionally behind the `rtk` or
// `rtk proxy` wrapper.
constexpr std::string_view k_command_start =
    R"((?:^|[;&|({]|\b(?:then|do|while|until|if|xargs|time)\b|!)\s*(?:rtk\s+(?:proxy\s+)?)?)";

// Templates; both "{}" and "{0}" stand for the command start.
constexpr std::string_view k_watch_template =
    R"((?m){}(gh\s+(pr\s+checks\b[^\n|;&]*--watch|run\s+watch)\b|watch\b[^\n|;&]*\bgh\s+(pr|run|api)\b))";
constexpr std::string_view k_loop_template =
    R"((?m)(?:^|[;&|({]|\bdo\b)\s*(while|until|for)\b[\s\S]*{}sleep\b|{0}watch\s+-n\b)";
constexpr std::string_view k_read_template =
    R"((?m){}gh\s+(pr\s+(checks|view|status|list)|run\s+(view|list)|api)\b)";

std::string with_command_start(std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern.substr(i, 2) == "{}") {
      out.append(k_command_start);
      i += 2;
    } else if (pattern.substr(i, 3) == "{0}") {
      out.append(k_command_start);
      i += 3;
    } else {
      out.push_back(pattern[i++]);
    }
  }
  return out;
}

// Compiled on the first command the hook looks at, then kept.
const Regex& watch_pattern() {
  static const Regex regex(with_command_start(k_watch_template));
  return regex;
}
const Regex& loop_pattern() {
  static const Regex regex(with_command_start(k_loop_template));
  return regex;
}
const Regex& read_pattern() {
  static const Regex regex(with_command_start(k_read_template));
  return regex;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Each pattern needs certain words to match at all; looking for them first
// spares most commands every compilation and search.
bool watches(std::string_view command) {
  return contains(command, "gh") && contains(command, "watch") && watch_pattern().search(command);
}
bool loops(std::string_view command) {
  return (contains(command, "sleep") || contains(command, "watch")) && loop_pattern().search(command);
}
bool reads_github(std::string_view command) { return contains(command, "gh") && read_pattern().search(command); }

} // namespace

const std::string& refusal_text() {
  static const std::string text =
      "Don't poll GitHub in a loop: every agent shares one rate limit. vantle already watches PRs for you, at no "
      "API cost per agent:\n"
      "  vantle wait <pr> --until done|green|checks|merged|review|change [--timeout 3600]\n"
      "  vantle wait <owner/repo@sha> --until checks|green|deployed [--env production] [--workflow NAME]\n"
      "  vantle state <pr>      (current state, instant)\n"
      "  vantle list --ready    (your PRs ready to merge)\n"
      "<pr> can be a URL, owner/repo#N, a nickname like 'backend #2814', or a number in this repo. Run it in the "
      "background (or ScheduleWakeup) if you need to keep working. One-off reads like `gh pr view` without a loop "
      "are fine.";
  return text;
}

std::optional<std::string> check_command(std::string_view command) {
  if (contains(command, "VANTLE_ALLOW=1")) {
    return std::nullopt;
  }
  if (watches(command)) {
    return refusal_text();
  }
  if (!loops(command)) {
    return std::nullopt;
  }
  if (reads_github(command)) {
    return refusal_text();
  }
  return std::nullopt;
}

} // namespace vantle
