// `vantle mcp`: the MCP server of src/agents, answering through the command
// bodies.
#include "cli/commands.h"
#include "cli/mcp_commands.h"

namespace vantle {

Result<int, std::string> CommandLineMcpCommands::state(const std::string& ref, bool fresh, Io& io) {
  StateArgs args;
  args.pr = ref;
  // Fixed here rather than left to the caller, so the tool's answer is asked for as JSON.
  args.json = true;
  args.fresh = fresh;
  return cmd_state(args, m_config, io);
}

// `all` lifts only the open-state test, so the ready test still applies when both are set. No
// match yields "[]" with status 0.
Result<int, std::string> CommandLineMcpCommands::list(bool ready, bool all, Io& io) {
  ListArgs args;
  args.ready = ready;
  args.all = all;
  args.json = true;
  return cmd_list(args, m_config, io);
}

// The body's status or error message goes back to the server unchanged.
Result<int, std::string> CommandLineMcpCommands::watch(const std::vector<std::string>& refs, Io& io) {
  return cmd_watch(refs, m_config, io);
}

Result<int, std::string> CommandLineMcpCommands::unwatch(const std::vector<std::string>& refs, Io& io) {
  return cmd_unwatch(refs, m_config, io);
}

Result<int, std::string> CommandLineMcpCommands::status(Io& io) { return cmd_status(true, m_config, io); }

CommandResult cmd_mcp(double max_wait, const Config& config, Io& io) {
  // Must outlive the server's run, which answers through it.
  CommandLineMcpCommands commands(config);
  return run_mcp(max_wait, commands, config, io);
}

} // namespace vantle
