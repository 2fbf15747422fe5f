// The locked read-modify-write of a watch list.
#pragma once

#include <functional>
#include <string>

#include "store/paths.h"
#include "util/result.h"

namespace vantle {

// How long a change waits for another holder of a list's lock (5 seconds):
// a holder that hangs must not stall every command and the daemon with it.
constexpr double k_list_lock_wait_seconds = 5;

// How many times that wait a change keeps trying while the lock passes from
// one holder to the next without coming its way.
constexpr double k_list_lock_crowd_factor = 24;

// Why a watch list was not changed.
struct ListError {
  enum class Kind {
    os,         // the lock file could not be opened, or the list not written
    busy,       // another process held the lock longer than the wait allows
    unreadable, // the list exists but cannot be read or parsed; it is kept as it is
  };
  Kind kind = Kind::os;
  std::string message;
};

using ListStatus = Result<void, ListError>;

// A failed write or open as a list failure of kind `os`.
ListStatus list_status(Status status);

// Opens <state>/<list>.lock (created 0600 if missing, close-on-exec, never
// through a symbolic link, never blocking on a special file), holds an
// exclusive flock on it while `action` reads, changes and rewrites the
// list, then releases it. Fails without running the action when the lock
// file cannot be opened or is not a regular file (kind `os`), or when
// one other holder keeps the lock for more than `wait_seconds` or the lock
// passes between others for `k_list_lock_crowd_factor` times that long
// (kind `busy`, naming the lock file); a lock the system cannot take at all lets the
// action run unlocked.
ListStatus with_list_lock(WatchList list, const std::function<ListStatus()>& action,
                          double wait_seconds = k_list_lock_wait_seconds);

} // namespace vantle
