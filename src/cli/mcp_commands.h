// The command bodies behind the MCP server's tools: `vantle mcp` hands them
// to the server, which knows the commands only through `McpCommands`.
#pragma once

#include <string>
#include <vector>

#include "agents/mcp_tools.h"
#include "store/config.h"
#include "util/io.h"
#include "util/result.h"

namespace vantle {

// Each tool's command with the arguments the command line would give it
// (--json wherever the command has it), on this configuration.
class CommandLineMcpCommands final : public McpCommands {
public:
  explicit CommandLineMcpCommands(const Config& config) : m_config(config) {}
  Result<int, std::string> state(const std::string& ref, bool fresh, Io& io) override;
  Result<int, std::string> list(bool ready, bool all, Io& io) override;
  Result<int, std::string> watch(const std::vector<std::string>& refs, Io& io) override;
  Result<int, std::string> unwatch(const std::vector<std::string>& refs, Io& io) override;
  Result<int, std::string> status(Io& io) override;

private:
  const Config& m_config;
};

} // namespace vantle
