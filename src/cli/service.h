// The service definitions that keep the daemon running: where the daemon's
// executable is, the PATH it gets, and the systemd and launchd files.
#pragma once

#include <string>
#include <string_view>

namespace vantle {

// The launchd job label: the property list's file name, its Label and the
// launchctl target.
inline constexpr std::string_view k_launchd_label = "dev.vantle.daemon";

// The first regular file named "vantle" with an execute bit in the PATH
// directories; else the running executable; else the bare "vantle".
std::string service_exe();

// The PATH the daemon runs with: the directories of `gh` (as found on PATH)
// and of `exe`, then /opt/homebrew/bin, /usr/local/bin, /usr/bin and /bin,
// each once, joined with ":".
std::string service_path(const std::string& exe);

// The first regular file with an execute bit named `name` in the PATH
// directories, made absolute, or the empty text. Empty entries are skipped.
std::string find_on_path(std::string_view name);

// Puts the values in place of "{exe}", "{path}" and "{log}" in one pass:
// text that was inserted is never scanned again.
std::string fill_template(std::string_view text, std::string_view exe, std::string_view path, std::string_view log);

// The systemd user unit running `exe daemon` with PATH `path`. Values with
// white space, quotes or backslashes are quoted the way unit files quote,
// "%" is doubled everywhere and "$" in the command line.
std::string systemd_unit(const std::string& exe, const std::string& path);

// The launchd property list running `exe daemon` with PATH `path`, both
// output streams going to `log`. The values are XML-escaped.
std::string launchd_plist(const std::string& exe, const std::string& path, const std::string& log);

} // namespace vantle
