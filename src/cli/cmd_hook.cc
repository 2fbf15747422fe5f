#include "cli/commands.h"
#include "cli/hook.h"
#include "daemon/health.h"

namespace vantle {
namespace {

// The daemon must have polled within this many seconds (or be polling,
// paused or degraded) for the hook to refuse anything.
constexpr double k_hook_max_age = 300;

std::string command_of(const Json& input) {
  return json_text(json_at(input, {"tool_input", "command"})).value_or(std::string());
}

std::string denial(const std::string& reason) {
  Json output;
  output["hookSpecificOutput"] = {
      {"hookEventName", "PreToolUse"}, {"permissionDecision", "deny"}, {"permissionDecisionReason", reason}};
  return to_compact(output) + "\n";
}

} // namespace

// Silent, status 0, whenever anything is off: the hook must never stand in
// an agent's way because of its own trouble.
CommandResult cmd_hook(const std::string&, const Config&, Io& io) {
  const std::optional<std::string> text = io.input.read_all();
  if (!text) {
    return 0;
  }
  const std::optional<Json> input = parse_json_strict(*text);
  if (!input || json_at(*input, {"tool_name"}) != Json("Bash")) {
    return 0;
  }
  if (!daemon_healthy(k_hook_max_age, io.clock.now())) {
    return 0;
  }
  if (const std::optional<std::string> reason = check_command(command_of(*input))) {
    io.out.write(denial(*reason));
  }
  return 0;
}

} // namespace vantle
