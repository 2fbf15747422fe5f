// How each coding agent hands a shell command to `vantle hook AGENT` and how
// it must be answered. The decision itself is `check_command`'s.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agents/hook_agents.h"
#include "util/json.h"

namespace vantle {

// The shape of an agent's answer.
enum class HookAnswer {
  pre_tool_use, // {"hookSpecificOutput":{...,"permissionDecision":"deny",...}}
  decision,     // {"decision":"deny","reason":R}
  permission,   // {"permissionDecision":"deny","permissionDecisionReason":R}
  cursor,       // {"permission":"deny",...} and {"permission":"allow"}
};

// One agent's side of the hook protocol.
struct HookProtocol {
  std::string_view agent;
  // The member naming the tool and the name of the shell tool; an empty
  // member means the agent calls the hook for shell commands only.
  std::string_view tool_member;
  std::string_view shell_tool;
  // The member holding the tool's arguments (empty: the input itself), and
  // whether it may be a JSON text holding them.
  std::string_view args_member;
  bool args_as_text;
  HookAnswer answer;
};

// Whether a table of agents has one row per agent, in the order of
// k_hook_agents (checked at compile time by each table).
template <class Rows> constexpr bool one_row_per_agent(const Rows& rows) {
  if (rows.size() != k_hook_agents.size()) {
    return false;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].agent != k_hook_agents[i]) {
      return false;
    }
  }
  return true;
}

// The agent's protocol; nothing for a name outside k_hook_agents.
const HookProtocol* find_hook_protocol(std::string_view agent);

// The shell command of a tool call, the empty text when the call names the
// shell tool but holds no command text; nothing when it is not a shell call.
std::optional<std::string> shell_command(const HookProtocol& protocol, const Json& input);

// The line (with its "\n") that refuses the command for the reason, in the
// agent's own form: compact JSON, keys in ascending byte order.
std::string hook_denial(const HookProtocol& protocol, const std::string& reason);

// What allows a command the hook has looked at: the empty text for every
// agent but Cursor, which expects {"permission":"allow"}.
std::string_view hook_allowance(const HookProtocol& protocol);

// The note Cursor shows the person when the hook refuses.
inline constexpr std::string_view k_cursor_user_message =
    "vantle refused a GitHub polling loop and told the agent to use `vantle wait`";

} // namespace vantle
