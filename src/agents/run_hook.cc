// `vantle hook AGENT`: one tool call of the agent, allowed or refused.
#include <exception>

#include "agents/hook.h"
#include "agents/hook_commands.h"
#include "agents/hook_protocol.h"
#include "agents/refusal_hint.h"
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
  // A command is refused only while the daemon polls, so that an agent
  // never waits on a daemon that cannot answer. Most commands poll nothing:
  // they are answered without reading the daemon's status.
  std::optional<std::string> reason = command ? check_command(*command, config.hosts) : std::nullopt;
  if (reason && !daemon_healthy(k_hook_max_age, io.clock.now())) {
    reason.reset();
  }
  if (reason) {
    if (const std::optional<std::string> hint = refusal_hint(protocol.agent)) {
      reason = *hint + "\n" + *reason;
    } else if (protocol.agent == "gemini") {
      *reason += "\n";
      *reason += k_gemini_heartbeat_note;
    }
  }
  io.out.write(reason ? hook_denial(protocol, *reason) : std::string(hook_allowance(protocol)));
}

// The text with its line breaks turned into spaces.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return text;
}

} // namespace

// Status 0 whatever happens: every agent takes a failing hook for a refusal,
// so the hook's own trouble must never stand in an agent's way.
Result<int, std::string> run_hook(const std::string& agent, const Config& config, Io& io) {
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

int run_hook_unconfigured(std::string_view error, Io& io) {
  (void)io.input.read_all();
  io.err.print("vantle: {} (the hook allows every command until it is fixed)\n", one_line(std::string(error)));
  return 0;
}

} // namespace vantle
