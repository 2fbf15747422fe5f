// The locked read-modify-write of a watch list.
#pragma once

#include <functional>

#include "store/paths.h"
#include "util/result.h"

namespace vantle {

// Opens <state>/<list>.lock (created if missing, close-on-exec), holds an
// exclusive flock on it while `action` reads, changes and rewrites the list,
// then releases it. Fails without running the action when the lock file
// cannot be opened; a lock that cannot be taken lets the action run unlocked.
Status with_list_lock(WatchList list, const std::function<Status()>& action);

} // namespace vantle
