#include "agents/hook.h"

#include "util/regex.h"

namespace vantle {
namespace {

// Where a new shell command can begin: the line start, a separator, a
// keyword that runs a command, "!", or the script of `bash -c '...'` (also
// sh, zsh, dash and ksh, with options such as -lc).
constexpr std::string_view k_command_start =
    R"((?:^|[;&|({]|\b(?:then|else|do|while|until|if|xargs|time)\b|!|)"
    R"(\b(?:ba|da|k|z)?sh\s+(?:-[-A-Za-z]+\s+)*?-[A-Za-z]*c[A-Za-z]*\s+\$?['"]))";

// What may stand between a command start and the program it runs: the rtk
// wrapper, env, command, builtin, exec, nohup, time or timeout (with their
// options; env's -u takes a name), and variable assignments such as `GH_PAGER= `. Then a directory
// in front of the program's name (`/bin/sleep`).
constexpr std::string_view k_command_prefix =
    R"(\s*(?:(?:rtk(?:\s+proxy)?|env|command|builtin|exec|nohup|time|timeout\s+(?:-\S+\s+)*[0-9.]+[smhd]?))"
    R"((?:\s+(?:-u\s+\S+|-[^\s=]\S*))*\s+|\w+=(?:'[^'\n]*'|"[^"\n]*"|[^\s'"]*)\s+)*(?:[^\s;&|()<>'"]*/)?)";

// Where a loop keyword can begin.
constexpr std::string_view k_loop_start =
    R"((?:^|[;&|({]|\b(?:do|then|else)\b|\b(?:ba|da|k|z)?sh\s+(?:-[-A-Za-z]+\s+)*?-[A-Za-z]*c[A-Za-z]*\s+\$?['"])\s*)";

// Templates; "{}" stands for a command start with its prefix, "{loop}" for
// a loop start.
//
// Watch: `gh pr checks ... --watch`, `gh run watch`, or `watch ... gh pr|run|api`.
constexpr std::string_view k_watch_template =
    R"((?m){}(?:gh\s+(?:pr\s+checks\b[^\n|;&]*--watch|run\s+watch)\b|watch\b[^\n|;&]*\bgh\s+(?:pr|run|api)\b))";
// Loops, in three patterns so that a command compiles only those whose
// words it holds: a while or until loop (sleeping or not, but not `while
// read`, which goes through lines once) that reaches its `do`, or an endless
// `for ((;;))`; a for loop with a `sleep` command after it; `watch -n`.
constexpr std::string_view k_loop_template =
    R"((?m){loop}(?:(?:while|until)\b(?!\s+(?:\w+=\S*\s+)*read\b)(?=[\s\S]*?[;\n]\s*do\b)|)"
    R"(for\s*\(\(\s*;\s*;\s*\)\)))";
constexpr std::string_view k_sleep_loop_template = R"((?m){loop}for\b[\s\S]*{}sleep\b)";
constexpr std::string_view k_watch_loop_template = R"((?m){}watch\s+-n\b)";
// Read: a `gh` command that reads PR or run state, or `gh api`.
constexpr std::string_view k_read_template =
    R"((?m){}gh\s+(?:pr\s+(?:checks|view|status|list)|run\s+(?:view|list)|api)\b)";

std::string expand(std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern.substr(i, 2) == "{}") {
      out.append(k_command_start).append(k_command_prefix);
      i += 2;
    } else if (pattern.substr(i, 6) == "{loop}") {
      out.append(k_loop_start);
      i += 6;
    } else {
      out.push_back(pattern[i++]);
    }
  }
  return out;
}

// Compiled on the first command the hook looks at, then kept.
const Regex& watch_pattern() {
  static const Regex regex(expand(k_watch_template));
  return regex;
}
const Regex& loop_pattern() {
  static const Regex regex(expand(k_loop_template));
  return regex;
}
const Regex& sleep_loop_pattern() {
  static const Regex regex(expand(k_sleep_loop_template));
  return regex;
}
const Regex& watch_loop_pattern() {
  static const Regex regex(expand(k_watch_loop_template));
  return regex;
}
const Regex& read_pattern() {
  static const Regex regex(expand(k_read_template));
  return regex;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Each pattern needs certain words to match at all; looking for them first
// spares most commands every compilation and search.
bool watches(std::string_view command) {
  return contains(command, "gh") && contains(command, "watch") && watch_pattern().search(command);
}
bool loops(std::string_view command) {
  const bool has_for = contains(command, "for");
  return ((has_for || contains(command, "while") || contains(command, "until")) && loop_pattern().search(command)) ||
         (has_for && contains(command, "sleep") && sleep_loop_pattern().search(command)) ||
         (contains(command, "watch") && watch_loop_pattern().search(command));
}
bool reads_github(std::string_view command) { return contains(command, "gh") && read_pattern().search(command); }

constexpr std::string_view k_refusal_head =
    "Don't poll GitHub in a loop: every agent shares one rate limit. vantle already watches PRs for you, at no "
    "API cost per agent:\n"
    "  vantle wait <pr> --until done|green|checks|merged|review|change [--timeout 3600]\n"
    "  vantle wait <owner/repo@sha> --until checks|green|deployed [--env production] [--workflow NAME]\n"
    "  vantle state <pr>      (current state, instant)\n"
    "  vantle list --ready    (your PRs ready to merge)\n"
    "<pr> can be a URL, owner/repo#N";
constexpr std::string_view k_refusal_tail =
    ", a nickname like 'backend #2814', or a number in this repo. Run it in the background (or ScheduleWakeup) if "
    "you need to keep working. One-off reads like `gh pr view` without a loop are fine.";

} // namespace

const std::string& refusal_text() {
  static const std::string text = std::string(k_refusal_head) + std::string(k_refusal_tail);
  return text;
}

std::string refusal_text(const std::vector<std::string>& hosts) {
  if (hosts.empty() || (hosts.size() == 1 && hosts.front() == "github.com")) {
    return refusal_text();
  }
  std::string text(k_refusal_head);
  text += " (on " + hosts.front() + ")";
  for (std::size_t i = 1; i < hosts.size(); ++i) {
    text += ", " + hosts[i] + "/owner/repo#N";
  }
  return text + std::string(k_refusal_tail);
}

std::optional<std::string> check_command(std::string_view command, const std::vector<std::string>& hosts) {
  if (contains(command, "VANTLE_ALLOW=1")) {
    return std::nullopt;
  }
  if (watches(command)) {
    return refusal_text(hosts);
  }
  if (!loops(command)) {
    return std::nullopt;
  }
  if (reads_github(command)) {
    return refusal_text(hosts);
  }
  return std::nullopt;
}

} // namespace vantle
