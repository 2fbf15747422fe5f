#include "store/watch_list.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "store/json_file.h"
#include "store/list_lock.h"
#include "util/text.h"

namespace vantle {
namespace {

// How long a commit stays watched after a waiter renews or releases it.
constexpr std::int64_t k_commit_keep_seconds = 900;
constexpr std::int64_t k_commit_release_seconds = 600;
// How long an entry nobody renews stays.
constexpr std::int64_t k_commit_idle_seconds = 3'600;

std::int64_t add_seconds(std::int64_t time, std::int64_t seconds) {
  if (time > std::numeric_limits<std::int64_t>::max() - seconds) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return time + seconds;
}

// One entry; nothing when it is not an object or its `by` is neither a
// string nor null. Such an entry is dropped alone: one bad entry must not
// cost every agent its watches.
std::optional<Watch> parse_entry(const Json& value) {
  if (!value.is_object()) {
    return std::nullopt;
  }
  Watch entry;
  if (const auto it = value.find("added_at"); it != value.end()) {
    entry.added_at = lenient_time(*it).value_or(0);
  }
  if (const auto it = value.find("by"); it != value.end()) {
    if (it->is_string()) {
      entry.by = it->get<std::string>();
    } else if (!it->is_null()) {
      return std::nullopt;
    }
  }
  if (const auto it = value.find("last_asked"); it != value.end()) {
    entry.last_asked = lenient_time(*it);
  }
  if (const auto it = value.find("keep_until"); it != value.end()) {
    entry.keep_until = lenient_time(*it);
  }
  return entry;
}

} // namespace

std::optional<WatchMap> parse_watch_list_text(std::string_view text) {
  // A key repeated at the top level is a later entry for the same item; a
  // member repeated inside an entry makes the list unreadable.
  const std::optional<Json> json =
      parse_json_strict(text, [](const std::vector<std::string>& path) { return path.empty(); });
  if (!json || !json->is_object()) {
    return std::nullopt;
  }
  WatchMap map;
  for (const auto& [key, value] : json->items()) {
    if (std::optional<Watch> entry = parse_entry(value)) {
      map.insert_or_assign(key, std::move(*entry));
    }
  }
  return map;
}

WatchMap parse_watch_list(std::string_view text) { return parse_watch_list_text(text).value_or(WatchMap()); }

Result<WatchMap, std::string> read_watch_list(WatchList list) {
  const std::filesystem::path path = watch_list_path(list);
  const auto unreadable = [&](std::string_view reason) {
    return fail(
        fmt::format("cannot read {}: {}; it is left as it is (repair the file or remove it)", path.string(), reason));
  };
  Result<std::string, FileReadError> text = read_state_file(path);
  if (!text) {
    if (text.error().missing) {
      return WatchMap();
    }
    return unreadable(text.error().reason);
  }
  std::optional<WatchMap> map = parse_watch_list_text(*text);
  if (!map) {
    return unreadable("not a JSON object of watch entries");
  }
  return std::move(*map);
}

WatchMap load_watch_list(WatchList list) {
  Result<WatchMap, std::string> map = read_watch_list(list);
  return map ? std::move(map).value() : WatchMap();
}

OrderedJson watch_list_json(const WatchMap& map) {
  OrderedJson json = OrderedJson::object();
  for (const auto& [key, entry] : map) {
    OrderedJson item = OrderedJson::object();
    item["added_at"] = entry.added_at;
    item["by"] = entry.by ? OrderedJson(*entry.by) : OrderedJson(nullptr);
    if (entry.last_asked) {
      item["last_asked"] = *entry.last_asked;
    }
    if (entry.keep_until) {
      item["keep_until"] = *entry.keep_until;
    }
    json[key] = std::move(item);
  }
  return json;
}

ListStatus change_watch_list(WatchList list, const std::function<void(WatchMap&)>& change) {
  return with_list_lock(list, [&]() -> ListStatus {
    Result<WatchMap, std::string> map = read_watch_list(list);
    if (!map) {
      return fail(ListError{ListError::Kind::unreadable, std::move(map).error()});
    }
    change(*map);
    return list_status(write_json_atomic(watch_list_path(list), watch_list_json(*map)));
  });
}

std::string caller_identity() {
  for (const char* name : {"VANTLE_CALLER", "ZEPHRA_PANE_ID", "TMUX_PANE"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0' && is_valid_utf8(value)) {
      return value;
    }
  }
  return "cli";
}

ListStatus watch_pr(const PrRef& ref, std::string_view by, std::int64_t now) {
  return change_watch_list(WatchList::watch, [&](WatchMap& map) {
    auto [it, added] = map.try_emplace(ref.text(), Watch{now, std::string(by), std::nullopt, std::nullopt});
    it->second.last_asked = now;
  });
}

ListStatus watch_commit(const CommitRef& ref, std::string_view by, std::int64_t now) {
  return change_watch_list(WatchList::commit_watch, [&](WatchMap& map) {
    auto [it, added] = map.try_emplace(ref.text(), Watch{now, std::string(by), std::nullopt, std::nullopt});
    Watch& entry = it->second;
    entry.last_asked = now;
    entry.keep_until = std::max(entry.keep_until.value_or(0), add_seconds(now, k_commit_keep_seconds));
  });
}

ListStatus release_commit(const CommitRef& ref, std::int64_t now) {
  return change_watch_list(WatchList::commit_watch, [&](WatchMap& map) {
    if (const auto it = map.find(ref.text()); it != map.end()) {
      Watch& entry = it->second;
      entry.keep_until = std::min(add_seconds(now, k_commit_release_seconds), entry.keep_until.value_or(0));
    }
  });
}

ListStatus unwatch_prs(const std::vector<PrRef>& refs) {
  return change_watch_list(WatchList::watch, [&](WatchMap& map) {
    for (const PrRef& ref : refs) {
      map.erase(ref.text());
    }
  });
}

bool ask_is_recorded(const Watch& entry, std::int64_t now, std::optional<std::int64_t> fetched_at) {
  if (!entry.last_asked || !fetched_at) {
    return false;
  }
  const std::int64_t asked = *entry.last_asked;
  // A last_asked in the future (a clock set back) is refreshed, so the
  // daemon's comparisons see the time of this ask.
  return asked <= now && now - asked < k_asked_refresh_seconds && asked >= *fetched_at;
}

std::int64_t commit_watch_deadline(const Watch& entry) {
  if (entry.keep_until && *entry.keep_until != 0) {
    return *entry.keep_until;
  }
  return add_seconds(entry.last_asked.value_or(entry.added_at), k_commit_idle_seconds);
}

} // namespace vantle
