#include "agents/hook_protocol.h"

#include <array>

namespace vantle {
namespace {

// One row per agent, in the order of k_hook_agents.
constexpr std::array<HookProtocol, 7> k_protocols = {{
    {"claude", "tool_name", "Bash", "tool_input", false, HookAnswer::pre_tool_use},
    {"codex", "tool_name", "Bash", "tool_input", false, HookAnswer::pre_tool_use},
    {"gemini", "tool_name", "run_shell_command", "tool_input", false, HookAnswer::decision},
    {"copilot", "toolName", "bash", "toolArgs", true, HookAnswer::permission},
    {"cursor", "", "", "", false, HookAnswer::cursor},
    {"qwen", "tool_name", "run_shell_command", "tool_input", false, HookAnswer::pre_tool_use},
    {"opencode", "tool", "bash", "args", false, HookAnswer::decision},
}};

static_assert(one_row_per_agent(k_protocols),
              "every agent has exactly one protocol row, in the order of k_hook_agents");

const Json& member(const Json& value, std::string_view name) { return json_at(value, {name}); }

// Copilot CLI sends the arguments as a JSON text; an object is read as well.
Json arguments(const HookProtocol& protocol, const Json& input) {
  if (protocol.args_member.empty()) {
    return input;
  }
  const Json& args = member(input, protocol.args_member);
  if (protocol.args_as_text && args.is_string()) {
    return parse_json_strict(args.get_ref<const std::string&>()).value_or(Json());
  }
  return args;
}

} // namespace

const HookProtocol* find_hook_protocol(std::string_view agent) {
  for (const HookProtocol& protocol : k_protocols) {
    if (protocol.agent == agent) {
      return &protocol;
    }
  }
  return nullptr;
}

std::optional<std::string> shell_command(const HookProtocol& protocol, const Json& input) {
  if (!protocol.tool_member.empty() && member(input, protocol.tool_member) != Json(protocol.shell_tool)) {
    return std::nullopt;
  }
  return json_text(member(arguments(protocol, input), "command")).value_or(std::string());
}

std::string hook_denial(const HookProtocol& protocol, const std::string& reason) {
  Json output;
  switch (protocol.answer) {
  case HookAnswer::pre_tool_use:
    output["hookSpecificOutput"] = {
        {"hookEventName", "PreToolUse"}, {"permissionDecision", "deny"}, {"permissionDecisionReason", reason}};
    break;
  case HookAnswer::decision:
    output = {{"decision", "deny"}, {"reason", reason}};
    break;
  case HookAnswer::permission:
    output = {{"permissionDecision", "deny"}, {"permissionDecisionReason", reason}};
    break;
  case HookAnswer::cursor:
    // Early versions of Cursor read the camel-case names: both are sent.
    output = {{"permission", "deny"},
              {"agent_message", reason},
              {"agentMessage", reason},
              {"user_message", k_cursor_user_message},
              {"userMessage", k_cursor_user_message}};
    break;
  }
  return to_compact(output) + "\n";
}

std::string_view hook_allowance(const HookProtocol& protocol) {
  return protocol.answer == HookAnswer::cursor ? "{\"permission\":\"allow\"}\n" : "";
}

} // namespace vantle
