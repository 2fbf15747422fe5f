// The decision of the agent hook: which shell commands start a GitHub
// polling loop.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// The refusal text when the command watches GitHub (`gh pr checks --watch`,
// `gh run watch`, `watch ... gh pr`), or loops (a while or until loop other
// than `while read`, an endless for, a for loop with a sleep, `watch -n`)
// while reading PR or run state with `gh`; nothing when it is allowed.
// Wrappers (env, command, time, timeout, nohup, rtk), variable assignments,
// a directory before the program and `sh -c '...'` scripts do not hide a
// command. "VANTLE_ALLOW=1" anywhere in the command allows it. A command too
// large or too convoluted to decide within the match limit is allowed, never
// refused on a guess.
std::optional<std::string> check_command(std::string_view command);

// The six-line text that tells the agent to use `vantle wait` instead.
const std::string& refusal_text();

} // namespace vantle
