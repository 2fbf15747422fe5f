#include "daemon/watch_expiry.h"

#include <fmt/format.h>

#include "daemon/pr_read.h"
#include "store/paths.h"
#include "store/pr_record.h"
#include "store/watch_list.h"

namespace vantle {
namespace {

constexpr double k_settled_watch_life = 3600;
// A PR GitHub refused before it ever answered for it stays watched an hour
// after it was last asked about.
constexpr double k_refused_watch_life = 3600;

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

} // namespace

Result<void, PollError> expire_watches(const RefResolver& resolver, double cycle, const LogSink& log) {
  auto prs = expire_list(
      WatchList::watch,
      [&resolver, cycle](WatchMap& map) {
        std::erase_if(map, [&resolver, cycle](const auto& item) {
          const std::optional<PrRef> ref = parse_daemon_ref(resolver, item.first);
          if (!ref) {
            return true;
          }
          const std::optional<PrRecord> record = load_pr_record(pr_record_path(*ref));
          if (record && record->refused_only()) {
            const auto asked = static_cast<double>(item.second.last_asked.value_or(item.second.added_at));
            return cycle - asked > k_refused_watch_life;
          }
          return record && record->closed_seen_at &&
                 cycle - static_cast<double>(*record->closed_seen_at) > k_settled_watch_life;
        });
      },
      log);
  if (!prs) {
    return prs;
  }
  return expire_list(
      WatchList::commit_watch,
      [cycle](WatchMap& map) {
        std::erase_if(map, [cycle](const auto& item) {
          return static_cast<double>(commit_watch_deadline(item.second)) <= cycle;
        });
      },
      log);
}

} // namespace vantle
