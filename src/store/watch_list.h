// The two watch lists: watch.json (PRs) and commit-watch.json (commits).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Reads a list text; anything unreadable gives an empty map (a `by` that is
// neither a string nor null empties the whole list).
WatchMap parse_watch_list(std::string_view text);

// The list as it is on disk, read without the lock.
WatchMap load_watch_list(WatchList list);

// The written form: keys ascending; each entry's members in the order
// added_at, by, last_asked, keep_until, `by` null when absent and the last
// two left out when absent.
OrderedJson watch_list_json(const WatchMap& map);

// Under the list's lock: read the list, let `change` edit it, write it back.
Status change_watch_list(WatchList list, const std::function<void(WatchMap&)>& change);

// $VANTLE_CALLER, $ZEPHRA_PANE_ID or $TMUX_PANE (the first set, UTF-8, not
// empty), else "cli".
std::string caller_identity();

// The changes commands make; `now` is Unix seconds.
Status watch_pr(const PrRef& ref, std::string_view by, std::int64_t now);
Status watch_commit(const CommitRef& ref, std::string_view by, std::int64_t now);
Status release_commit(const CommitRef& ref, std::int64_t now);
Status unwatch_prs(const std::vector<PrRef>& refs);

// When a commit entry lapses: keep_until when set and not 0, else
// (last_asked, or added_at) + 3600.
std::int64_t commit_watch_deadline(const Watch& entry);

} // namespace vantle
