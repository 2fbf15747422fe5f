// Where the state directory is and the name of every file in it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "store/ref_types.h"

namespace vantle {

// The two watch lists.
enum class WatchList { watch, commit_watch };

// "watch" or "commit-watch".
std::string_view watch_list_name(WatchList list);

// "~" or "~/rest" with HOME put in front; every other text, and any text when
// HOME is unset, unchanged.
std::string expand_tilde(std::string_view text);

// The variable's value when it is set, valid UTF-8 and not empty, used as
// given; otherwise the default with "~" expanded.
std::string env_path_or(const char* variable, std::string_view fallback);

// "$variable/leaf" when the XDG base-directory variable is set to an absolute
// path in valid UTF-8 (a relative one is ignored, as the XDG rules ask);
// otherwise the fallback as given, "~" not expanded.
std::string xdg_default(const char* variable, std::string_view leaf, std::string_view fallback);

// The state directory ($VANTLE_HOME, else $XDG_STATE_HOME/vantle, else
// ~/.local/state/vantle). Creates it and <state>/prs on every call, mode
// 0700 (an existing one this user owns is made 0700-private); a failure to
// create is ignored.
std::filesystem::path state_home();

// <state>/prs/<owner>__<name>__<number>.json on github.com,
// <state>/prs/<host>@<owner>__<name>__<number>.json on any other host.
std::filesystem::path pr_record_path(const PrRef& ref);
// The same file in a prs/ directory found already (state_home() / "prs"),
// for the daemon's poll, which names thousands of records at once.
std::filesystem::path pr_record_path(const std::filesystem::path& prs_dir, const PrRef& ref);
// <state>/commits/<owner>__<name>__<sha>.json (<host>@ in front off
// github.com); creates commits/ like prs/ (errors ignored).
std::filesystem::path commit_record_path(const CommitRef& ref);
// <state>/<list>.json and <state>/<list>.lock
std::filesystem::path watch_list_path(WatchList list);
std::filesystem::path lock_path(WatchList list);

std::filesystem::path daemon_status_path();
// <state>/daemon.lock: held by the running daemon (see lock_daemon).
std::filesystem::path daemon_lock_path();
std::filesystem::path runs_path();
std::filesystem::path events_path();
std::filesystem::path events_old_path();
std::filesystem::path repos_path();
std::filesystem::path nudge_path();
std::filesystem::path daemon_log_path();
std::filesystem::path commits_dir();

} // namespace vantle
