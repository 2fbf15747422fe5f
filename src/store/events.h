// The event log and the nudge file.
#pragma once

#include "util/json.h"
#include "util/result.h"

namespace vantle {

// Appends the event as one compact line to events.jsonl, first renaming a
// log larger than 20 MiB to events.jsonl.1.
Status append_event(const Json& event);

// Creates the nudge file if needed and sets its modification time to now,
// keeping its access time. Every failure is ignored.
void touch_nudge();

} // namespace vantle
