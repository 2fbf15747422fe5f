// What a running `vantle wait` does between two reads of its record: it
// keeps a waiter file, so the daemon reads the awaited item in its fast
// lane, and it sleeps until the record is replaced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "util/change_watch.h"
#include "util/io.h"

namespace vantle {

class WaitCancel; // wait/engine.h

// The longest a wait sleeps without re-reading daemon.json, so that a dead
// daemon still ends it within seconds.
inline constexpr double k_health_recheck = 5;

// The seconds `wait` sleeps between two reads for a given `--poll`: at least
// 0.05 (a smaller or negative value would spin a CPU), 1 for a value that is
// not a number.
double poll_interval(double poll);

// The waiter file of one wait for one awaited item (a process may keep
// several at once, each under a serial of its own): written on
// construction, rewritten by `refresh` at least every minute, removed on
// destruction; SIGINT or SIGTERM removes every waiter file of the process
// before it ends.
class WaiterFile {
public:
  // `kind` is "pr" or "commit"; `until` the wait's deadline (Unix seconds).
  WaiterFile(std::string ref, std::string kind, double until, Clock& clock);
  WaiterFile(const WaiterFile&) = delete;
  WaiterFile& operator=(const WaiterFile&) = delete;
  ~WaiterFile();

  // Rewrites the file when the last write is a minute old (or failed).
  void refresh();

  // waiters/<pid>-<serial>.json
  std::filesystem::path path() const;

private:
  void write(double now);

  std::string m_ref;
  std::string m_kind;
  std::optional<std::int64_t> m_until;
  std::int64_t m_started;
  std::uint64_t m_serial;
  std::size_t m_slot = 0;
  double m_written = -1e300;
  Clock& m_clock;
};

// Sleeps between two reads of one record: until the daemon renames a new
// record into place, the poll bound, the deadline or the health re-check,
// whichever comes first. Without change notification it sleeps the poll
// interval on the clock, as a wait always did.
class RecordSleep {
public:
  // `poll` is --poll as given (NaN when not given).
  RecordSleep(const std::filesystem::path& record, double poll, Clock& clock, ChangeWatchSource* changes);

  // With `cancel`, sleeps in slices of at most a second and returns early
  // once it is set.
  void sleep(double deadline, const WaitCancel* cancel = nullptr);

  // Whether a change notification is in use.
  bool notified() const { return m_watch != nullptr; }

private:
  std::unique_ptr<ChangeWatch> m_watch;
  double m_poll;
  Clock& m_clock;
};

} // namespace vantle
