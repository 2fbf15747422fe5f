// The bodies of `vantle hook AGENT`, `vantle install-hook AGENT` and
// `vantle uninstall-hook AGENT`. Each returns an exit status, or an error
// message that the command line prints as "vantle: {}" with status 2. The
// agent's name is one of k_hook_agents (the command line accepts no other).
#pragma once

#include <string>
#include <string_view>

#include "store/config.h"
#include "util/io.h"
#include "util/result.h"

namespace vantle {

// Answers one tool call of the agent: reads it from `io.input` and writes
// the agent's refusal when it starts a GitHub polling loop while the daemon
// is healthy, else what allows it. Status 0 whatever happens: every agent
// takes a failing hook for a refusal.
Result<int, std::string> run_hook(const std::string& agent, const Config& config, Io& io);

// The hook when the configuration cannot be loaded (`error` says why): it
// says so on `io.err` and allows, with status 0, instead of blocking every
// shell command. The agent's input is read all the same, so that the agent
// never writes into a closed pipe.
int run_hook_unconfigured(std::string_view error, Io& io);

// Registers or removes `vantle hook AGENT` in the agent's settings file (for
// OpenCode, vantle's plugin file): the user's own, or with `project` the
// current git checkout's. Status 1 when the file cannot be read or written.
Result<int, std::string> install_hook(const std::string& agent, bool project, Io& io);
Result<int, std::string> uninstall_hook(const std::string& agent, bool project, Io& io);

// The line Gemini CLI's refusals end with when no MCP server is registered:
// its shell tool kills a command that stays silent for 300 s, which a plain
// `vantle wait` on slow CI would be.
inline constexpr std::string_view k_gemini_heartbeat_note =
    "Gemini CLI kills a shell command that prints nothing for 300 seconds: run `vantle wait <PR> --until "
    "<condition> --heartbeat 60` so that it prints a line every minute while it waits.";

} // namespace vantle
