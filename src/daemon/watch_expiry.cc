#include "daemon/watch_expiry.h"

#include <algorithm>

#include <sys/stat.h>

#include <fmt/format.h>

#include "daemon/pr_select.h"
#include "store/json_file.h"
#include "store/paths.h"

namespace vantle {
namespace {

constexpr double k_settled_watch_life = 3600;
// A PR GitHub refused before it ever answered for it stays watched an hour
// after it was last asked about.
constexpr double k_refused_watch_life = 3600;

std::optional<HeldRecords::Facts> facts_of(const std::optional<PrRecord>& record) {
  if (!record) {
    return std::nullopt;
  }
  return HeldRecords::Facts{record->refused_only(), record->closed_seen_at};
}

// Runs one list's expiry under its lock.
Result<void, PollError> expire_list(WatchList list, const std::function<void(WatchMap&)>& expire, const LogSink& log) {
  ListStatus changed = change_watch_list(list, expire);
  if (changed) {
    return {};
  }
  if (changed.error().kind == ListError::Kind::os) {
    return fail(PollError::os(OsError{changed.error().message}));
  }
  log(fmt::format("{} expiry skipped this poll: {}", watch_list_name(list), changed.error().message));
  return {};
}

// Decides for the entries of one expiry: the records held, else each read
// once from its file.
class PrExpiry {
public:
  PrExpiry(const RefResolver& resolver, double cycle, const HeldRecords* held)
      : m_resolver(resolver), m_cycle(cycle), m_held(held) {}

  bool expired(const std::string& key, const Watch& entry) {
    const std::optional<PrRef> ref = parse_daemon_ref(m_resolver, key);
    if (!ref) {
      return true;
    }
    const std::optional<HeldRecords::Facts>* held = m_held != nullptr ? m_held->find(*ref) : nullptr;
    std::optional<HeldRecords::Facts> loaded;
    if (held == nullptr) {
      loaded = facts_of(load_pr_record(pr_record_path(*ref)));
      held = &loaded;
    }
    const std::optional<HeldRecords::Facts>& record = *held;
    if (record && record->refused_only) {
      const auto asked = static_cast<double>(entry.last_asked.value_or(entry.added_at));
      return m_cycle - asked > k_refused_watch_life;
    }
    return record && record->closed_seen_at &&
           m_cycle - static_cast<double>(*record->closed_seen_at) > k_settled_watch_life;
  }

private:
  const RefResolver& m_resolver;
  double m_cycle;
  const HeldRecords* m_held;
};

// Whether a list needs no write at all: its file holds exactly the written
// form of `map`, and it and its lock file are private. Anything else (an
// entry to drop, a file in another form or mode, a missing file) goes
// through the lock and is written as always.
bool list_settled(WatchList list, const WatchMap& map) {
  const auto is_private = [](const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0600;
  };
  const std::filesystem::path path = watch_list_path(list);
  if (!is_private(path) || !is_private(lock_path(list))) {
    return false;
  }
  const std::optional<std::string> text = read_file_text(path);
  return text && *text == to_pretty(watch_list_json(map));
}

bool commit_expired(const Watch& entry, double cycle) {
  return static_cast<double>(commit_watch_deadline(entry)) <= cycle;
}

} // namespace

void HeldRecords::hold(const PrRef& ref, const std::optional<PrRecord>& record) {
  m_facts.insert_or_assign(ref, facts_of(record));
}

const std::optional<HeldRecords::Facts>* HeldRecords::find(const PrRef& ref) const {
  const auto it = m_facts.find(ref);
  return it == m_facts.end() ? nullptr : &it->second;
}

Result<void, PollError> expire_watches(const RefResolver& resolver, double cycle, const LogSink& log,
                                       const WatchMap* watch, const HeldRecords* held) {
  PrExpiry prs(resolver, cycle, held);
  const bool prs_due = watch == nullptr ||
                       std::any_of(watch->begin(), watch->end(),
                                   [&prs](const auto& item) { return prs.expired(item.first, item.second); }) ||
                       !list_settled(WatchList::watch, *watch);
  if (prs_due) {
    auto expired = expire_list(
        WatchList::watch,
        [&prs](WatchMap& map) {
          std::erase_if(map, [&prs](const auto& item) { return prs.expired(item.first, item.second); });
        },
        log);
    if (!expired) {
      return expired;
    }
  }
  if (watch != nullptr) {
    // Read without the lock only to see whether anything is due: a list
    // that cannot be read goes through the lock, which says why.
    const Result<WatchMap, std::string> commits = read_watch_list(WatchList::commit_watch);
    if (commits &&
        std::none_of(commits->begin(), commits->end(),
                     [cycle](const auto& item) { return commit_expired(item.second, cycle); }) &&
        list_settled(WatchList::commit_watch, *commits)) {
      return {};
    }
  }
  return expire_list(
      WatchList::commit_watch,
      [cycle](WatchMap& map) {
        std::erase_if(map, [cycle](const auto& item) { return commit_expired(item.second, cycle); });
      },
      log);
}

} // namespace vantle
