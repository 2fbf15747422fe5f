// The two watch lists: watch.json (PRs) and commit-watch.json (commits).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/list_lock.h"
#include "store/paths.h"
#include "store/ref_types.h"
#include "util/json.h"
#include "util/result.h"

namespace vantle {

struct Watch {
  std::int64_t added_at = 0;
  std::optional<std::string> by;
  std::optional<std::int64_t> last_asked;
  std::optional<std::int64_t> keep_until;

  bool operator==(const Watch&) const = default;
};

// Key text -> entry, in ascending byte order of the keys.
using WatchMap = std::map<std::string, Watch>;

// Reads a list text. An entry that is not an object, or whose `by` is
// neither a string nor null, is dropped alone; nothing when the text is not
// one JSON object (malformed, a NUL byte, a member repeated inside an entry).
std::optional<WatchMap> parse_watch_list_text(std::string_view text);

// The same with an empty map for a text that cannot be read.
WatchMap parse_watch_list(std::string_view text);

// The list as it is on disk, read without the lock: a missing file is an
// empty list; one that exists but cannot be read or parsed gives "cannot
// read {path}: {reason}; ..." with the next step for the user.
Result<WatchMap, std::string> read_watch_list(WatchList list);

// The same with an empty map for a list that cannot be read.
WatchMap load_watch_list(WatchList list);

// The written form: keys ascending; each entry's members in the order
// added_at, by, last_asked, keep_until, `by` null when absent and the last
// two left out when absent.
OrderedJson watch_list_json(const WatchMap& map);

// Under the list's lock: read the list, let `change` edit it, write it back.
// A list that cannot be read is never overwritten: the change fails with
// kind `unreadable` and the file stays as it is.
ListStatus change_watch_list(WatchList list, const std::function<void(WatchMap&)>& change);

// $VANTLE_CALLER, $ZEPHRA_PANE_ID or $TMUX_PANE (the first set, UTF-8, not
// empty), else "cli".
std::string caller_identity();

// The changes commands make; `now` is Unix seconds.
ListStatus watch_pr(const PrRef& ref, std::string_view by, std::int64_t now);
ListStatus watch_commit(const CommitRef& ref, std::string_view by, std::int64_t now);
ListStatus release_commit(const CommitRef& ref, std::int64_t now);
ListStatus unwatch_prs(const std::vector<PrRef>& refs);

// The seconds within which a repeated `state` need not refresh last_asked.
inline constexpr std::int64_t k_asked_refresh_seconds = 60;

// True when `entry` already says what a new ask at `now` would: last_asked
// is less than a minute old and not older than the record's `fetched_at`
// (nothing: no record yet, which always needs the write).
bool ask_is_recorded(const Watch& entry, std::int64_t now, std::optional<std::int64_t> fetched_at);

// When a commit entry lapses: keep_until when set and not 0, else
// (last_asked, or added_at) + 3600.
std::int64_t commit_watch_deadline(const Watch& entry);

} // namespace vantle
