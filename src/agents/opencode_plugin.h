// The OpenCode plugin that `vantle install-hook opencode` writes: OpenCode
// has no command hooks, so the plugin runs `vantle hook opencode` before
// every bash call and throws with the reason when vantle refuses.
#pragma once

#include <string>
#include <string_view>

namespace vantle {

// The plugin's source, built in from integrations/opencode/vantle.js.
std::string_view opencode_plugin();

// The plugin running `program` in place of the bare name "vantle": the
// name's JSON string literal, which JavaScript reads as the same text. The
// plugin as it is for "vantle", and for a program that is not valid UTF-8
// (which no string literal can name).
std::string opencode_plugin_running(std::string_view program);

// The first line of every plugin vantle writes: a file that starts
// otherwise is someone else's.
inline constexpr std::string_view k_opencode_plugin_mark = "// vantle: ";

} // namespace vantle
