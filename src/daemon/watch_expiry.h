// Watch entries that have served their time leave the watch lists.
#pragma once

#include "daemon/state.h"

namespace vantle {

// Removes from the watch list every key that names no PR, every PR closed
// (or missing) for more than an hour, and every PR GitHub only ever refused
// that nobody asked about for an hour; from the commit watch list every
// entry past its deadline. Each list changes under its lock; a list that
// cannot be read, or whose lock another process holds too long, waits for
// the next poll with one log line; a lock file that cannot be opened or a
// failed write fails the poll.
Result<void, PollError> expire_watches(const RefResolver& resolver, double cycle, const LogSink& log);

} // namespace vantle
