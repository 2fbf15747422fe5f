// The OpenCode plugin that `vantle install-hook opencode` writes: OpenCode
// has no command hooks, so the plugin runs `vantle hook opencode` before
// every bash call and throws with the reason when vantle refuses.
#pragma once

#include <string_view>

namespace vantle {

// The plugin's source, built in from integrations/opencode/vantle.js.
std::string_view opencode_plugin();

// The first line of every plugin vantle writes: a file that starts
// otherwise is someone else's.
inline constexpr std::string_view k_opencode_plugin_mark = "// vantle: ";

} // namespace vantle
