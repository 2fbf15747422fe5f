/*
 * Helpers for editing agents' settings files: agent_file finds the file, parse_settings_object
 * reads its text as a JSON object, and line_of and all_space answer questions about that text.
 * Failures come back as messages ready to show to the user.
 */
#include "agents/settings_text.h"

#include <fmt/format.h>

#include "store/paths.h"
#include "util/files.h"

namespace vantle {

Result<JsonTextNode, std::string> parse_settings_object(std::string_view text, bool comments) {
  Result<JsonTextNode, JsonTextError> root = parse_json_text(text, comments);
  if (!root) {
    const JsonTextError& e = root.error();
    return fail(fmt::format("line {}, column {}: {}", e.line, e.column, e.what));
  }
  if (root->kind != JsonTextNode::Kind::object) {
    return fail(std::string("the file does not hold a JSON object"));
  }
  return std::move(*root);
}

Result<AgentFile, std::string> agent_file(std::string_view user_file, std::string_view project_file, bool project,
                                          std::string_view own) {
  namespace fs = std::filesystem;
  if (!project) {
    const std::string path = expand_tilde(user_file);
    // A "~" still in front means the home directory could not be filled in. front() needs a
    // non-empty path, so user_file must not be empty.
    if (path.front() == '~') {
      return fail(fmt::format("HOME is not set, so {} cannot be found", user_file));
    }
    return AgentFile{fs::path(path), std::nullopt};
  }
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) {
    return fail(fmt::format("cannot tell the current directory: {}", ec.message()));
  }
  const std::optional<fs::path> root = checkout_root(cwd);
  if (!root) {
    return fail(fmt::format("--project: {} is not inside a git checkout; run this in your repository, or leave "
                            "out --project to use your own {}",
                            cwd.string(), own));
  }
  return AgentFile{*root / project_file, *root};
}

std::size_t line_of(std::string_view text, std::size_t pos) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
    line += text[i] == '\n';
  }
  return line;
}

bool all_space(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

} // namespace vantle
