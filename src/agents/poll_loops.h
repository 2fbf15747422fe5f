// Which shell commands start a GitHub polling loop, judged on the commands
// the shell would run (agents/shell_syntax.h), not on the raw text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// Whether the command polls GitHub: it runs a command that watches by itself
// (`gh pr checks --watch`, `gh run watch`); or a GitHub read (a `gh` command
// that reads PRs, issues, runs, releases, searches or `gh api`; `hub`; curl,
// wget or httpie to the API host of github.com or of one of `hosts`) runs in
// a loop that does not end by itself (`while`/`until` other than `while
// read`, `for ((;;))`, `select`, `repeat`, a function that calls itself,
// `watch`, `xargs` or `while read` fed by `seq` or `yes`) or in any loop that
// also sleeps; or a script holds an endless loop (`while true`, `watch`, ...)
// and a GitHub read anywhere; or python, node, perl or ruby run code with
// both a loop or timer and a call of `gh` or the API host. The texts that
// `sh -c`, `eval`, `xargs`, `script -c`, `watch` and a shell fed a
// here-document run are read again; prefixes such as `env`, `nice`,
// `timeout 30`, `sudo` and assignments are looked through. Words in quotes
// are data. Bounded in time and memory for any text; text it cannot read is
// judged on what it could.
bool polls_github(std::string_view command, const std::vector<std::string>& hosts);

} // namespace vantle
