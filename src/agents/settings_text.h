// What the agents' settings editors (hooks and MCP servers) share: reading a
// settings file's text as one JSON object, and small questions about text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_text.h"
#include "util/result.h"

namespace vantle {

// The file's text as a JSON object (with comments where `comments`): an
// error "line L, column C: ..." when it does not read, or "the file does
// not hold a JSON object".
Result<JsonTextNode, std::string> parse_settings_object(std::string_view text, bool comments);

// The 1-based line that byte `pos` of `text` lies on.
std::size_t line_of(std::string_view text, std::size_t pos);

// Where an agent's file lies: its `file`, and with --project the root of
// the git checkout around the current directory.
struct AgentFile {
  std::filesystem::path file;
  std::optional<std::filesystem::path> root;
};

// The user's own file (`user_file`, "~/..."), or with `project` the
// checkout's `project_file`; the error says why it cannot be found (no HOME,
// not inside a checkout: "... or leave out --project to use your own
// {own}").
Result<AgentFile, std::string> agent_file(std::string_view user_file, std::string_view project_file, bool project,
                                          std::string_view own);

// Nothing but blanks and line breaks (or nothing at all).
bool all_space(std::string_view text);

} // namespace vantle
