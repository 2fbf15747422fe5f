// Watch entries that have served their time leave the watch lists.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "daemon/state.h"
#include "store/pr_record.h"
#include "store/watch_list.h"

namespace vantle {

// What a poll knows of the PR records it looked at: for each PR, whether a
// readable record is on disk and what expiry needs of it, as the poll left
// it. The selection notes every record it loads, the merges every record
// they write.
class HeldRecords {
public:
  // What the watch expiry reads of a record.
  struct Facts {
    bool refused_only = false;
    std::optional<std::int64_t> closed_seen_at;
  };

  void hold(const PrRef& ref, const std::optional<PrRecord>& record);
  // The facts of a held PR (nothing: it has no readable record), or nullptr
  // for a PR the poll did not look at.
  const std::optional<Facts>* find(const PrRef& ref) const;

private:
  std::unordered_map<PrRef, std::optional<Facts>, PrRefHash> m_facts;
};

// Removes from the watch list every key that names no PR, every PR closed
// (or missing) for more than an hour, and every PR GitHub only ever refused
// that nobody asked about for an hour; from the commit watch list every
// entry past its deadline. Each list changes under its lock; a list that
// cannot be read, or whose lock another process holds too long, waits for
// the next poll with one log line; a lock file that cannot be opened or a
// failed write fails the poll.
//
// `watch`, when given, is the watch list as the poll read it, and `held` the
// records it holds: a record held is not read again, and when no entry of
// `watch` has expired and the file already holds the list's written form
// (private, with its lock file) the list is neither locked nor written. The
// commit watch list is likewise written only when something would change.
Result<void, PollError> expire_watches(const RefResolver& resolver, double cycle, const LogSink& log,
                                       const WatchMap* watch = nullptr, const HeldRecords* held = nullptr);

} // namespace vantle
