// The event log and the nudge file.
#pragma once

#include "util/json.h"
#include "util/result.h"

namespace vantle {

// Appends the event as one compact line to events.jsonl, first renaming a
// log larger than 20 MiB to events.jsonl.1. A torn last line (a tail of at
// most 1 MiB after the last "\n", left by a crash or a full disk) is cut
// off first; a write that fails part-way cuts the file back to its size
// before the append, so the log only ever holds whole lines. The log is opened without following a
// symbolic link and must be a regular file (created 0600).
Status append_event(const Json& event);

// Creates the nudge file if needed (0600) and sets its modification time to
// now, keeping its access time. A FIFO, link or other special file at its
// name is left alone. Every failure is ignored.
void touch_nudge();

} // namespace vantle
