/*
 * Keeps one JSON record of where each agent has the MCP server registered, and turns it into the
 * line that opens a refusal. note_mcp_registration writes the record and mcp_registered reads it
 * back, both through mcp_agents_path. refusal_hint asks the reader about the process's current
 * directory, then puts the agent's configured wait limit, or the default, into mcp_refusal_line.
 */
#include "agents/refusal_hint.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "agents/mcp_settings.h"
#include "agents/mcp_tools.h"
#include "store/json_file.h"
#include "store/paths.h"

namespace vantle {
namespace fs = std::filesystem;

fs::path mcp_agents_path() { return state_home() / "mcp-agents.json"; }

// Changes one agent's entry and writes the whole record back, so the other agents' entries
// survive. When nothing can be read, or a value has the wrong type, it starts from an empty
// object.
Status note_mcp_registration(std::string_view agent, const std::optional<fs::path>& project_root, bool registered) {
  const fs::path path = mcp_agents_path();
  Json all = read_json_file(path).value_or(Json::object());
  if (!all.is_object()) {
    all = Json::object();
  }
  Json& entry = all[std::string(agent)];
  if (!entry.is_object()) {
    entry = Json::object();
  }
  if (!project_root) {
    entry["user"] = registered;
  } else {
    const auto found = entry.find("projects");
    const Json projects = found != entry.end() && found->is_array() ? *found : Json::array();
    const std::string root = project_root->string();
    Json kept = Json::array();
    // The root is left out first and added back only when registered, so it is listed once:
    // registering /a over [/a, /b] gives [/b, /a].
    for (const Json& p : projects) {
      if (p.is_string() && p != root) {
        kept.push_back(p);
      }
    }
    if (registered) {
      kept.push_back(root);
    }
    entry["projects"] = kept;
  }
  return write_json_atomic(path, all);
}

bool mcp_registered(std::string_view agent, const fs::path& cwd) {
  const std::optional<Json> all = read_json_file(mcp_agents_path());
  if (!all || !all->is_object() || !all->contains(agent)) {
    return false;
  }
  const Json& entry = (*all)[std::string(agent)];
  if (!entry.is_object()) {
    return false;
  }
  // Members of another type count as absent: the record must never make
  // the hook fail.
  const auto user = entry.find("user");
  if (user != entry.end() && *user == true) {
    return true;
  }
  const auto found = entry.find("projects");
  if (found == entry.end() || !found->is_array()) {
    return false;
  }
  const Json& projects = *found;
  const std::string here = cwd.lexically_normal().string();
  return std::any_of(projects.begin(), projects.end(), [&](const Json& p) {
    if (!p.is_string()) {
      return false;
    }
    const std::string root = fs::path(p.get<std::string>()).lexically_normal().string();
    // The prefix must end at a path component: /src/app holds /src/app and /src/app/lib but not
    // /src/apple. The last test covers a root that itself ends in a slash, such as "/".
    return !root.empty() && here.rfind(root, 0) == 0 &&
           (here.size() == root.size() || here[root.size()] == '/' || root.back() == '/');
  });
}

std::string mcp_refusal_line(double max_wait) {
  return fmt::format("vantle's MCP server is in your tool list: call its `wait` tool (ref, until) instead of "
                     "looping or running `vantle wait` in the shell. It waits without calling GitHub, up to {} s "
                     "per call, and answers still_waiting when you should call it again.",
                     max_wait);
}

std::optional<std::string> refusal_hint(std::string_view agent) {
  // Whatever goes wrong here, the refusal itself must stand.
  bool registered = false;
  try {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    // With an empty path no project root can match, so only a user-wide registration counts.
    registered = mcp_registered(agent, ec ? fs::path() : cwd);
  } catch (...) {
    registered = false;
  }
  if (!registered) {
    return std::nullopt;
  }
  const std::optional<int> max_wait = mcp_registered_max_wait(mcp_settings(agent));
  return mcp_refusal_line(max_wait ? *max_wait : k_mcp_default_max_wait);
}

} // namespace vantle
