#include "agents/hook_settings.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "agents/hook_protocol.h"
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

std::size_t line_of(std::string_view text, std::size_t pos) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
    line += text[i] == '\n';
  }
  return line;
}

bool all_space(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

Result<JsonTextNode, std::string> parse(const HookSettings& settings, std::string_view text) {
  Result<JsonTextNode, JsonTextError> root = parse_json_text(text, settings.comments);
  if (!root) {
    const JsonTextError& e = root.error();
    return fail(fmt::format("line {}, column {}: {}", e.line, e.column, e.what));
  }
  if (root->kind != Kind::object) {
    return fail(std::string("the file does not hold a JSON object"));
  }
  return std::move(*root);
}

bool is_vantle_hook(const JsonTextNode& hook, const HookSettings& settings) {
  const JsonTextMember* command = hook.member(settings.command_key);
  return command != nullptr && command->value.kind == Kind::string &&
         runs_vantle_hook(command->value.string, settings.agent);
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

// Removes one vantle hook from the parsed text: the hook alone when its
// entry runs other hooks too, else the entry, else the list or "hooks"
// that it would leave empty. Nothing when there is none.
std::optional<std::string> remove_one(const HookSettings& settings, std::string_view text, const JsonTextNode& root,
                                      const JsonTextMember& list) {
  const std::vector<JsonTextNode>& entries = list.value.elements;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!runs_vantle(entries[i], settings)) {
      continue;
    }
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
      if (others) {
        return remove_json_element(text, hooks, *vantle);
      }
    }
    if (entries.size() > 1) {
      return remove_json_element(text, list.value, i);
    }
    const JsonTextMember& hooks = *root.member("hooks");
    if (hooks.value.members.size() > 1) {
      return remove_json_member(text, hooks.value, index_of(hooks.value.members, &list));
    }
    return remove_json_member(text, root, index_of(root.members, &hooks));
  }
  return std::nullopt;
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

std::string hook_command_line(std::string_view agent) { return fmt::format("vantle hook {}", agent); }

bool runs_vantle_hook(std::string_view command, std::string_view agent) {
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < command.size();) {
    const std::size_t start = command.find_first_not_of(" \t", i);
    if (start == std::string_view::npos) {
      break;
    }
    const std::size_t end = std::min(command.find_first_of(" \t", start), command.size());
    words.push_back(command.substr(start, end - start));
    i = end;
  }
  if (words.size() != 3 || words[1] != "hook" || words[2] != agent) {
    return false;
  }
  const std::string_view program = words[0];
  return program == "vantle" || (program.size() > 7 && program.substr(program.size() - 7) == "/vantle");
}

OrderedJson vantle_hook_entry(const HookSettings& settings) {
  const std::string command = hook_command_line(settings.agent);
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

Result<SettingsEdit, std::string> add_vantle_hook(const HookSettings& settings, std::string_view text) {
  const OrderedJson entry = vantle_hook_entry(settings);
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
  for (const JsonTextNode& existing : (*found)->value.elements) {
    if (runs_vantle(existing, settings)) {
      return SettingsEdit{};
    }
  }
  return SettingsEdit{SettingsEdit::Kind::changed, append_json_element(text, (*found)->value, entry)};
}

Result<SettingsEdit, std::string> remove_vantle_hook(const HookSettings& settings, std::string_view text) {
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
    std::optional<std::string> removed = *list == nullptr ? std::nullopt : remove_one(settings, current, *root, **list);
    if (!removed) {
      break;
    }
    current = std::move(*removed);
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

} // namespace vantle
