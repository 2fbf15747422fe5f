// Shell completion scripts, generated from the command line's description so
// that every subcommand, option and fixed value list appears without being
// written down twice.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command_line.h"

namespace vantle {

inline constexpr std::array<std::string_view, 3> k_completion_shells = {"bash", "zsh", "fish"};

// The completion script for `shell` ("bash", "zsh" or "fish") over the
// command line `info`; nothing for any other shell. Each script completes
// subcommands, their options, and the values of arguments that take a fixed
// list (after a separator too, as in "--until green,merged").
std::optional<std::string> completion_script(std::string_view shell, const CommandLineInfo& info);

} // namespace vantle
