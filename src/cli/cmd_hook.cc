#include <exception>

#include "cli/commands.h"
#include "cli/hook.h"
#include "cli/hook_protocol.h"
#include "wait/health.h"

namespace vantle {
namespace {

// The daemon must have polled within this many seconds (or be polling,
// paused or degraded) for the hook to refuse anything.
constexpr double k_hook_max_age = 300;

void decide(const HookProtocol& protocol, const Config& config, Io& io) {
  const std::optional<std::string> text = io.input.read_all();
  if (!text) {
    return;
  }
  const std::optional<Json> input = parse_json_strict(*text);
  const std::optional<std::string> command = input ? shell_command(protocol, *input) : std::nullopt;
  std::optional<std::string> reason;
  if (command && daemon_healthy(k_hook_max_age, io.clock.now())) {
    reason = check_command(*command, config.hosts);
  }
  io.out.write(reason ? hook_denial(protocol, *reason) : std::string(hook_allowance(protocol)));
}

} // namespace

// Status 0 whatever happens: every agent takes a failing hook for a refusal,
// so the hook's own trouble must never stand in an agent's way.
CommandResult cmd_hook(const std::string& agent, const Config& config, Io& io) {
  const HookProtocol* protocol = find_hook_protocol(agent);
  if (protocol == nullptr) {
    io.err.print("vantle: hook: unknown agent '{}'\n", agent);
    return 0;
  }
  try {
    decide(*protocol, config, io);
  } catch (const std::exception& e) {
    io.err.print("vantle: hook: {}\n", e.what());
  } catch (...) {
    io.err.write("vantle: hook: unexpected error\n");
  }
  return 0;
}

} // namespace vantle
