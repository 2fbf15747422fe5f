// What the hook needs to know of `vantle install-mcp`: for which agents,
// and where, vantle's MCP server is registered, so that a refusal points at
// its wait tool instead of `vantle wait` in the shell. The record is read
// only when the hook refuses, never on the way to allowing a command.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vantle {

// <state>/mcp-agents.json: {"claude": {"user": true, "projects": ["/src/app"]}}
std::filesystem::path mcp_agents_path();

// Records that vantle's server is registered for the agent (or is no
// longer): in the user's own configuration when `project_root` is nothing,
// else in that checkout's. Written atomically.
Status note_mcp_registration(std::string_view agent, const std::optional<std::filesystem::path>& project_root,
                             bool registered);

// Whether the server is registered for the agent where `cwd` is: in the
// user's configuration, or in a checkout that holds `cwd`.
bool mcp_registered(std::string_view agent, const std::filesystem::path& cwd);

// The line that points the agent at the wait tool, for an agent whose
// server waits up to `max_wait` seconds per call.
std::string mcp_refusal_line(double max_wait);

// The line to put before the hook's refusal for the agent, when its server
// is registered where the hook runs; nothing otherwise (the refusal then
// points at `vantle wait` alone).
std::optional<std::string> refusal_hint(std::string_view agent);

} // namespace vantle
