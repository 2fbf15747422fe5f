#include "agents/opencode_plugin.h"

#include "util/json.h"

namespace vantle {

std::string opencode_plugin_running(std::string_view program) {
  std::string plugin(opencode_plugin());
  constexpr std::string_view k_call = "spawnSync(\"vantle\",";
  const std::size_t at = plugin.find(k_call);
  if (program == "vantle" || at == std::string::npos) {
    return plugin;
  }
  std::string literal;
  try {
    // ASCII only: every other character as a \u escape, U+2028 included.
    literal = Json(std::string(program)).dump(-1, ' ', true);
  } catch (const Json::exception&) {
    return plugin; // not UTF-8
  }
  plugin.replace(at, k_call.size(), "spawnSync(" + literal + ",");
  return plugin;
}

} // namespace vantle
