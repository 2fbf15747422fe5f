// The coding agents whose hook protocol `vantle hook` speaks.
#pragma once

#include <array>
#include <string_view>

namespace vantle {

inline constexpr std::array<std::string_view, 7> k_hook_agents = {"claude", "codex", "gemini",  "copilot",
                                                                  "cursor", "qwen",  "opencode"};

} // namespace vantle
