// The bodies of `vantle install-mcp AGENT`, `vantle uninstall-mcp AGENT` and
// `vantle setup AGENT`. Each returns an exit status, or an error message
// that the command line prints as "vantle: {}" with status 2. The agent's
// name is one of k_hook_agents (the command line accepts no other).
#pragma once

#include <string>

#include "util/io.h"
#include "util/result.h"

namespace vantle {

// What the agent's configuration runs as vantle: the bare name "vantle"
// when `vantle` on PATH is this very executable, else this executable's
// absolute path (so that the agent finds the same vantle whatever its PATH).
std::string mcp_registered_program();

// Registers or removes `vantle mcp` as the agent's MCP server "vantle": in
// the user's own configuration, or with `project` the current git
// checkout's. Where the agent takes a per-server call limit, it is set to
// 30 minutes and the server's --max-wait a little below it. Status 1 when
// the file cannot be read or written.
Result<int, std::string> install_mcp(const std::string& agent, bool project, Io& io);
Result<int, std::string> uninstall_mcp(const std::string& agent, bool project, Io& io);

// install-hook and install-mcp for the agent, one line each on what they
// did, then how to undo both.
Result<int, std::string> setup_agent(const std::string& agent, bool project, Io& io);

} // namespace vantle
