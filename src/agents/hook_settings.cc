#include "agents/hook_settings.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "agents/hook_protocol.h"
#include "agents/settings_text.h"
#include "util/json_text.h"

namespace vantle {
namespace {

// One row per agent, in the order of k_hook_agents.
constexpr std::array<HookSettings, 7> k_settings = {{
    {"claude", "Claude Code", "~/.claude/settings.json", ".claude/settings.json", "PreToolUse", "Bash", "command",
     false, false, false, false},
    {"codex", "Codex CLI", "~/.codex/hooks.json", ".codex/hooks.json", "PreToolUse", "Bash", "command", false, false,
     false, true},
    {"gemini", "Gemini CLI", "~/.gemini/settings.json", ".gemini/settings.json", "BeforeTool", "run_shell_command",
     "command", true, false, false, true},
    {"copilot", "Copilot CLI", "~/.copilot/hooks/vantle.json", ".github/hooks/vantle.json", "preToolUse", "", "bash",
     false, true, true, false},
    {"cursor", "Cursor", "~/.cursor/hooks.json", ".cursor/hooks.json", "beforeShellExecution", "", "command", false,
     false, true, false},
    {"qwen", "Qwen Code", "~/.qwen/settings.json", ".qwen/settings.json", "PreToolUse", "run_shell_command", "command",
     true, false, false, false},
    {"opencode", "OpenCode", "~/.config/opencode/plugin/vantle.js", ".opencode/plugin/vantle.js", "", "", "", false,
     true, false, false},
}};

static_assert(one_row_per_agent(k_settings), "every agent has exactly one settings row, in the order of k_hook_agents");

using Kind = JsonTextNode::Kind;

Result<JsonTextNode, std::string> parse(const HookSettings& settings, std::string_view text) {
  return parse_settings_object(text, settings.comments);
}

bool is_vantle_hook(const JsonTextNode& hook, const HookSettings& settings) {
  const JsonTextMember* command = hook.member(settings.command_key);
  return command != nullptr && command->value.kind == Kind::string &&
         runs_vantle_hook(command->value.string, settings.agent);
}

// Whether the agent runs the entry for its shell tool: no matcher, "" or
// "*", the tool's name, or a list "A|B" that holds it. Any other matcher
// (another tool, a pattern) does not count.
bool covers_shell(const JsonTextNode& entry, const HookSettings& settings) {
  if (settings.matcher.empty()) {
    return true;
  }
  const JsonTextMember* matcher = entry.member("matcher");
  if (matcher == nullptr) {
    return true;
  }
  if (matcher->value.kind != Kind::string) {
    return false;
  }
  const std::string_view text = matcher->value.string;
  if (text.empty() || text == "*") {
    return true;
  }
  for (std::size_t start = 0;;) {
    const std::size_t bar = text.find('|', start);
    const std::string_view part = text.substr(start, bar == std::string_view::npos ? bar : bar - start);
    if (part == settings.matcher) {
      return true;
    }
    if (bar == std::string_view::npos) {
      return false;
    }
    start = bar + 1;
  }
}

// Whether an entry of the event's list runs vantle's hook.
bool runs_vantle(const JsonTextNode& entry, const HookSettings& settings) {
  if (settings.matcher.empty()) {
    return is_vantle_hook(entry, settings);
  }
  const JsonTextMember* hooks = entry.member("hooks");
  if (hooks == nullptr) {
    return false;
  }
  for (const JsonTextNode& hook : hooks->value.elements) {
    if (is_vantle_hook(hook, settings)) {
      return true;
    }
  }
  return false;
}

// The event's list in the parsed file: nothing when the file has none; an
// error when "hooks" or the list has another type.
Result<const JsonTextMember*, std::string> event_list(const HookSettings& settings, std::string_view text,
                                                      const JsonTextNode& root) {
  const JsonTextMember* hooks = root.member("hooks");
  if (hooks == nullptr) {
    return static_cast<const JsonTextMember*>(nullptr);
  }
  if (hooks->value.kind != Kind::object) {
    return fail(fmt::format("line {}: \"hooks\" is not an object", line_of(text, hooks->begin)));
  }
  const JsonTextMember* list = hooks->value.member(settings.event);
  if (list != nullptr && list->value.kind != Kind::array) {
    return fail(fmt::format("line {}: \"hooks\".\"{}\" is not a list", line_of(text, list->begin), settings.event));
  }
  return list;
}

std::size_t index_of(const std::vector<JsonTextMember>& members, const JsonTextMember* member) {
  return static_cast<std::size_t>(member - members.data());
}

// The ways to take the first vantle hook out of the parsed text, least
// first: the hook alone when its entry runs other hooks too, else the
// entry; then also the list and the "hooks" object that this leaves empty.
// Empty when there is none. `program` is set to how the hook names vantle.
std::vector<std::string> removals(const HookSettings& settings, std::string_view text, const JsonTextNode& root,
                                  const JsonTextMember& list, std::string& program) {
  const std::vector<JsonTextNode>& entries = list.value.elements;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!runs_vantle(entries[i], settings)) {
      continue;
    }
    const JsonTextNode* vantle_hook = &entries[i];
    if (!settings.matcher.empty()) {
      // When other hooks share the entry, only vantle's goes.
      const JsonTextNode& hooks = entries[i].member("hooks")->value;
      std::optional<std::size_t> vantle;
      bool others = false;
      for (std::size_t h = 0; h < hooks.elements.size(); ++h) {
        if (is_vantle_hook(hooks.elements[h], settings)) {
          vantle = vantle.value_or(h);
        } else {
          others = true;
        }
      }
      vantle_hook = &hooks.elements[*vantle];
      if (others) {
        program = vantle_program(vantle_hook->member(settings.command_key)->value.string);
        return {remove_json_element(text, hooks, *vantle)};
      }
    }
    program = vantle_program(vantle_hook->member(settings.command_key)->value.string);
    std::vector<std::string> out = {remove_json_element(text, list.value, i)};
    if (entries.size() > 1) {
      return out;
    }
    const JsonTextMember& hooks = *root.member("hooks");
    out.push_back(remove_json_member(text, hooks.value, index_of(hooks.value.members, &list)));
    if (hooks.value.members.size() == 1) {
      out.push_back(remove_json_member(text, root, index_of(root.members, &hooks)));
    }
    return out;
  }
  return {};
}

// Whether a file of vantle's own holds nothing but its "version".
bool nothing_left(const HookSettings& settings, std::string_view text) {
  Result<JsonTextNode, std::string> root = parse(settings, text);
  if (!root) {
    return false;
  }
  for (const JsonTextMember& member : root->members) {
    if (member.name != "version") {
      return false;
    }
  }
  return true;
}

} // namespace

const HookSettings& hook_settings(std::string_view agent) {
  for (const HookSettings& settings : k_settings) {
    if (settings.agent == agent) {
      return settings;
    }
  }
  std::abort(); // the command line accepts only the names of k_hook_agents
}

std::string hook_command_line(std::string_view agent, std::string_view program) {
  return fmt::format("{} hook {}", program, agent);
}

std::string shell_word(std::string_view text) {
  if (!text.empty() &&
      text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@%") ==
          std::string_view::npos) {
    return std::string(text);
  }
  std::string out = "'";
  for (char c : text) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

namespace {

// The command's words: blanks split them, and single quotes hold a word's
// blanks (as shell_word writes them). Nothing when a quote is left open.
std::optional<std::vector<std::string>> command_words(std::string_view command) {
  std::vector<std::string> words;
  std::size_t i = 0;
  for (;;) {
    while (i < command.size() && (command[i] == ' ' || command[i] == '\t')) {
      ++i;
    }
    if (i == command.size()) {
      return words;
    }
    std::string word;
    while (i < command.size() && command[i] != ' ' && command[i] != '\t') {
      if (command[i] == '\'') {
        const std::size_t close = command.find('\'', i + 1);
        if (close == std::string_view::npos) {
          return std::nullopt;
        }
        word.append(command.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        word += command[i++];
      }
    }
    words.push_back(std::move(word));
  }
}

} // namespace

bool runs_vantle_hook(std::string_view command, std::string_view agent) {
  const std::optional<std::vector<std::string>> words = command_words(command);
  if (!words || words->size() != 3 || (*words)[1] != "hook" || (*words)[2] != agent) {
    return false;
  }
  const std::string_view program = (*words)[0];
  return program == "vantle" || (program.size() > 7 && program.substr(program.size() - 7) == "/vantle");
}

std::string vantle_program(std::string_view command) {
  const std::size_t start = command.find_first_not_of(" \t");
  const std::size_t hook = command.rfind(" hook ");
  if (start == std::string_view::npos || hook == std::string_view::npos || hook < start) {
    return "vantle";
  }
  std::string_view program = command.substr(start, hook - start);
  while (!program.empty() && (program.back() == ' ' || program.back() == '\t')) {
    program.remove_suffix(1);
  }
  return std::string(program);
}

OrderedJson vantle_hook_entry(const HookSettings& settings, std::string_view program) {
  const std::string command = hook_command_line(settings.agent, program);
  OrderedJson hook;
  if (settings.command_key == "bash") {
    hook = {{"type", "command"}, {"bash", command}, {"timeoutSec", 30}};
  } else if (settings.matcher.empty()) {
    hook = {{"command", command}};
  } else {
    hook = {{"type", "command"}, {"command", command}};
  }
  if (settings.matcher.empty()) {
    return hook;
  }
  return {{"matcher", settings.matcher}, {"hooks", OrderedJson::array({hook})}};
}

namespace {

constexpr std::string_view k_bom = "\xEF\xBB\xBF";

// The edit of the text after a leading byte-order mark, which the new text
// keeps.
template <class Edit> Result<SettingsEdit, std::string> keeping_bom(std::string_view text, const Edit& edit) {
  if (text.substr(0, k_bom.size()) != k_bom) {
    return edit(text);
  }
  Result<SettingsEdit, std::string> result = edit(text.substr(k_bom.size()));
  if (result && result->kind == SettingsEdit::Kind::changed) {
    result->text.insert(0, k_bom);
  }
  return result;
}

Result<SettingsEdit, std::string> add_hook(const HookSettings& settings, std::string_view text,
                                           std::string_view program) {
  const OrderedJson entry = vantle_hook_entry(settings, program);
  const OrderedJson list = OrderedJson::array({entry});
  if (all_space(text)) {
    OrderedJson file = OrderedJson::object();
    if (settings.versioned) {
      file["version"] = 1;
    }
    file["hooks"][std::string(settings.event)] = list;
    return SettingsEdit{SettingsEdit::Kind::changed, to_pretty(file) + "\n"};
  }
  Result<JsonTextNode, std::string> root = parse(settings, text);
  if (!root) {
    return fail(std::move(root).error());
  }
  Result<const JsonTextMember*, std::string> found = event_list(settings, text, *root);
  if (!found) {
    return fail(std::move(found).error());
  }
  const JsonTextMember* hooks = root->member("hooks");
  if (hooks == nullptr) {
    const OrderedJson value = {{std::string(settings.event), list}};
    return SettingsEdit{SettingsEdit::Kind::changed, add_json_member(text, *root, "hooks", value)};
  }
  if (*found == nullptr) {
    return SettingsEdit{SettingsEdit::Kind::changed, add_json_member(text, hooks->value, settings.event, list)};
  }
  // Only an entry that the agent runs for its shell tool counts.
  for (const JsonTextNode& existing : (*found)->value.elements) {
    if (runs_vantle(existing, settings) && covers_shell(existing, settings)) {
      return SettingsEdit{};
    }
  }
  return SettingsEdit{SettingsEdit::Kind::changed, append_json_element(text, (*found)->value, entry)};
}

Result<SettingsEdit, std::string> add_hook(const HookSettings& settings, std::string_view text,
                                           std::string_view program);

// The text that add_hook turned into `text`, when there is one: the text
// without one of vantle's entries (most recent first), or without the list
// or "hooks" object that holds nothing else, together with the blanks and
// the comma that came with it. A text made from nothing gives
// new_file_remainder's. Nothing when no such text is found.
std::optional<std::string> undo_install(const HookSettings& settings, std::string_view text, const JsonTextNode& root,
                                        const JsonTextMember& list) {
  constexpr std::size_t k_reach = 16; // blanks tried on either side
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  const std::vector<JsonTextNode>& entries = list.value.elements;
  const JsonTextMember& hooks = *root.member("hooks");
  for (std::size_t i = entries.size(); i-- > 0;) {
    if (!runs_vantle(entries[i], settings)) {
      continue;
    }
    std::string program;
    {
      // The hook's program, as it is written.
      const JsonTextNode* hook = &entries[i];
      if (!settings.matcher.empty()) {
        for (const JsonTextNode& h : entries[i].member("hooks")->value.elements) {
          if (is_vantle_hook(h, settings)) {
            hook = &h;
            break;
          }
        }
      }
      program = vantle_program(hook->member(settings.command_key)->value.string);
    }
    Result<SettingsEdit, std::string> fresh = add_hook(settings, "", program);
    if (fresh && fresh->text == text && entries.size() == 1) {
      return remove_json_member(text, root, index_of(root.members, &hooks));
    }
    // The spans that add_hook may have put in, the largest first.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    if (entries.size() == 1 && hooks.value.members.size() == 1) {
      spans.emplace_back(hooks.begin, hooks.value.end);
    }
    if (entries.size() == 1) {
      spans.emplace_back(list.begin, list.value.end);
    }
    spans.emplace_back(entries[i].begin, entries[i].end);
    for (const auto& [begin, end] : spans) {
      // Blanks and one comma before and after the span.
      std::vector<std::size_t> starts = {begin};
      for (std::size_t a = begin, comma = 0; a > 0 && starts.size() < k_reach;) {
        const char c = text[a - 1];
        if (!blank(c) && !(c == ',' && comma++ == 0)) {
          break;
        }
        starts.push_back(--a);
      }
      std::vector<std::size_t> ends = {end};
      for (std::size_t c = end, comma = 0; c < text.size() && ends.size() < k_reach;) {
        const char ch = text[c];
        if (!blank(ch) && !(ch == ',' && comma++ == 0)) {
          break;
        }
        ends.push_back(++c);
      }
      // Adding to an empty container lays its inside out anew, so several
      // texts give this one back: an inside of blanks alone was most likely
      // none ("[]"), and one with comments kept its closing line.
      struct Match {
        bool blank_inside;
        std::size_t end;
        std::string text;
      };
      std::optional<Match> found;
      for (std::size_t a : starts) {
        for (std::size_t c : ends) {
          std::string before = std::string(text.substr(0, a)) + std::string(text.substr(c));
          Result<SettingsEdit, std::string> again = add_hook(settings, before, program);
          if (!again || again->kind != SettingsEdit::Kind::changed || again->text != text) {
            continue;
          }
          std::size_t l = a;
          while (l > 0 && blank(before[l - 1])) {
            --l;
          }
          std::size_t r = a;
          while (r < before.size() && blank(before[r])) {
            ++r;
          }
          const bool blank_inside = l > 0 && r < before.size() && (before[l - 1] == '[' || before[l - 1] == '{') &&
                                    (before[r] == ']' || before[r] == '}');
          Match match{blank_inside, c, std::move(before)};
          const auto better = [](const Match& x, const Match& y) {
            if (x.blank_inside != y.blank_inside) {
              return x.blank_inside;
            }
            if (x.blank_inside) {
              return x.text.size() < y.text.size();
            }
            return x.end != y.end ? x.end < y.end : x.text.size() < y.text.size();
          };
          if (!found || better(match, *found)) {
            found = std::move(match);
          }
        }
      }
      if (found) {
        return std::move(found->text);
      }
    }
  }
  return std::nullopt;
}

Result<SettingsEdit, std::string> remove_hook(const HookSettings& settings, std::string_view text) {
  std::string current(text);
  bool changed = false;
  // One hook per round, each on a fresh parse of the text before it; a file
  // can hold only so many.
  while (!all_space(current)) {
    Result<JsonTextNode, std::string> root = parse(settings, current);
    if (!root) {
      return fail(std::move(root).error());
    }
    Result<const JsonTextMember*, std::string> list = event_list(settings, current, *root);
    if (!list) {
      return fail(std::move(list).error());
    }
    std::string program;
    const std::vector<std::string> ways =
        *list == nullptr ? std::vector<std::string>() : removals(settings, current, *root, **list, program);
    if (ways.empty()) {
      break;
    }
    if (!changed) {
      if (std::optional<std::string> undone = undo_install(settings, current, *root, **list)) {
        current = std::move(*undone);
        changed = true;
        break;
      }
    }
    // Edited since, or written by hand: vantle's hook goes, and the
    // containers around it stay.
    current = ways.front();
    changed = true;
  }
  if (!changed) {
    return SettingsEdit{};
  }
  if (settings.own_file && nothing_left(settings, current)) {
    return SettingsEdit{SettingsEdit::Kind::remove_file, ""};
  }
  return SettingsEdit{SettingsEdit::Kind::changed, std::move(current)};
}

} // namespace

Result<SettingsEdit, std::string> add_vantle_hook(const HookSettings& settings, std::string_view text) {
  return add_vantle_hook_as(settings, text, "vantle");
}

Result<SettingsEdit, std::string> add_vantle_hook_as(const HookSettings& settings, std::string_view text,
                                                     std::string_view program) {
  return keeping_bom(text, [&](std::string_view rest) { return add_hook(settings, rest, program); });
}

Result<SettingsEdit, std::string> remove_vantle_hook(const HookSettings& settings, std::string_view text) {
  return keeping_bom(text, [&](std::string_view rest) { return remove_hook(settings, rest); });
}

std::string new_file_remainder(const HookSettings& settings) {
  Result<SettingsEdit, std::string> added = add_hook(settings, "", "vantle");
  Result<SettingsEdit, std::string> removed = remove_hook(settings, added->text);
  return removed->text;
}

} // namespace vantle
