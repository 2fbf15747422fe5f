// The decision of the agent hook: which shell commands start a GitHub
// polling loop.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// The refusal text when the command watches GitHub (`gh pr checks --watch`,
// `gh run watch`, `watch ... gh pr`), or loops (a while or until loop other
// than `while read`, an endless for, a for loop with a sleep, `watch -n`)
// while reading PR or run state with `gh`; nothing when it is allowed.
// Wrappers (env, command, time, timeout, nohup, rtk), variable assignments,
// a directory before the program and `sh -c '...'` scripts do not hide a
// command. "VANTLE_ALLOW=1" anywhere in the command allows it. A command too
// large or too convoluted to decide within the match limit is allowed, never
// refused on a guess. The refusal names the reference forms of `hosts`.
std::optional<std::string> check_command(std::string_view command,
                                         const std::vector<std::string>& hosts = {"github.com"});

// The six-line text that tells the agent to use `vantle wait` instead, for
// github.com alone.
const std::string& refusal_text();

// The same text for the configured hosts: when any host but github.com is
// configured, its last line says which host owner/repo#N means and how to
// name the others.
std::string refusal_text(const std::vector<std::string>& hosts);

} // namespace vantle
