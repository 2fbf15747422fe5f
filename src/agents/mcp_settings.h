// Where each coding agent registers an MCP server, what vantle's entry there
// holds, and the edits that add and remove it. Like the hook's edits, they
// work on the file's text and keep everything else in it byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/hook_settings.h"
#include "util/json.h"
#include "util/result.h"

namespace vantle {

// The longest one tool call may run where the agent lets a server set its
// own limit: CI rarely takes longer. vantle's wait ends a little before it
// (k_mcp_registered_max_wait) and answers "still waiting".
inline constexpr int k_mcp_call_limit_seconds = 1800;
inline constexpr int k_mcp_registered_max_wait = 1790;
// OpenCode's limit is idle time, reset by each progress notification
// (every few seconds during a wait): a minute is plenty between two.
inline constexpr int k_mcp_opencode_idle_ms = 60000;

struct McpSettings {
  std::string_view agent;
  std::string_view title;        // the agent's product name, for messages
  std::string_view user_file;    // "~/..." : the user's own configuration
  std::string_view project_file; // relative to the root of a git checkout
  bool toml;                     // Codex's config.toml; every other file is JSON
  std::string_view servers;      // the object (or TOML table) of servers by name
  std::string_view type;         // the entry's "type", empty for none
  bool command_array;            // "command" holds the program and its arguments (OpenCode)
  std::string_view timeout_key;  // the per-server call limit, empty where there is none
  bool timeout_in_ms;            // else in seconds
  bool all_tools;                // "tools": ["*"] (Copilot CLI)
  bool comments;                 // the agent reads JSON with comments
  // What the agent asks of the person before it starts a project's server.
  std::string_view project_note;
};

// The agent's row; the name must be one of k_hook_agents.
const McpSettings& mcp_settings(std::string_view agent);

// The --max-wait vantle is registered with for the agent: a little under
// the agent's limit where vantle sets it, nothing (the server's default)
// where the agent has no per-server limit.
std::optional<int> mcp_registered_max_wait(const McpSettings& settings);

// The command line vantle's server runs: `program` then "mcp" and, where
// the agent takes a limit, "--max-wait N".
std::vector<std::string> mcp_command_line(const McpSettings& settings, std::string_view program);

// vantle's entry for a JSON file (the value of the member "vantle").
OrderedJson vantle_mcp_entry(const McpSettings& settings, std::string_view program);

// vantle's table for config.toml, with the comment line that marks it as
// vantle's, each line ending in `newline`.
std::string vantle_mcp_toml_block(const McpSettings& settings, std::string_view program, std::string_view newline);

// Adds vantle's server (running `program`) to the configuration text (empty
// text: a new file). Unchanged when vantle's entry is there with the same
// values; an entry of vantle's with other values (another path, another
// limit) is replaced. An error says why the text cannot take it ("line 3,
// column 7: ..."), also when a server named "vantle" runs something else.
Result<SettingsEdit, std::string> add_vantle_mcp(const McpSettings& settings, std::string_view text,
                                                 std::string_view program);

// Removes vantle's server, and the servers object (or table) that this
// leaves empty; in config.toml exactly the lines that add_vantle_mcp wrote.
// Unchanged when there is none.
Result<SettingsEdit, std::string> remove_vantle_mcp(const McpSettings& settings, std::string_view text);

} // namespace vantle
