// The service definitions that keep the daemon running: where the daemon's
// executable is, the PATH it gets, and the systemd and launchd files.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/executable.h" // find_on_path, which the service files use

namespace vantle {

// The launchd job label: the property list's file name, its Label and the
// launchctl target.
inline constexpr std::string_view k_launchd_label = "dev.vantle.daemon";

// The first regular file named "vantle" with an execute bit in the PATH
// directories; else the running executable; else the bare "vantle".
std::string service_exe();

// The path of the running executable; empty when it cannot be told.
std::string self_executable();

// The PATH the daemon runs with: the directories of `gh` (as found on PATH)
// and of `exe`, then /opt/homebrew/bin, /usr/local/bin, /usr/bin and /bin,
// each once, joined with ":".
std::string service_path(const std::string& exe);

// Puts the values in place of "{exe}", "{path}" and "{log}" in one pass:
// text that was inserted is never scanned again.
std::string fill_template(std::string_view text, std::string_view exe, std::string_view path, std::string_view log);

// Variables the daemon needs to find the files the commands use, as name
// and value, in the order they are written.
using ServiceEnvironment = std::vector<std::pair<std::string, std::string>>;

// What decides where vantle keeps its files in this environment: VANTLE_HOME
// (else XDG_STATE_HOME), then VANTLE_CONFIG (else XDG_CONFIG_HOME), each when
// set the way the commands honour it; a relative value is made absolute
// against the current directory, since the service starts elsewhere.
ServiceEnvironment service_environment();

// The systemd user unit running `exe daemon` with PATH `path` and the
// variables of `env` (one Environment= line each). Values with white space,
// quotes or backslashes are quoted the way unit files quote, "%" is doubled
// everywhere and "$" in the command line.
std::string systemd_unit(const std::string& exe, const std::string& path, const ServiceEnvironment& env = {});

// A path as a service sees it, which starts in another directory than this
// command: absolute, against the current directory (as given when that
// cannot be told, or when it is empty).
std::string absolute_for_service(const std::string& path);

// The launchd property list running `exe daemon` with PATH `path` and the
// variables of `env`, both output streams going to `log` (made absolute).
// The values are XML-escaped.
std::string launchd_plist(const std::string& exe, const std::string& path, const std::string& log,
                          const ServiceEnvironment& env = {});

// False when the text holds a control character that XML 1.0 cannot carry
// at all (anything below U+0020 but tab, line feed and carriage return).
bool plist_can_carry(std::string_view text);

} // namespace vantle
