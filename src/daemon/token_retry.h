// A daemon without a token does not wait out its back-off: between polls it
// asks gh again, at once when a command nudges it and on its own every 15
// seconds. GitHub is not asked while there is no token, so this costs
// nothing but a run of gh.
#pragma once

#include <optional>

#include "daemon/state.h"

namespace vantle {

// Seconds between two asks of its own.
inline constexpr double k_token_retry_every = 15;

// The nudge file's modification time; nothing without a regular file.
std::optional<double> nudge_file_mtime();

// Records that asking for a token failed and none is held (daemon.json's
// `waiting_for_token`, the time of the ask), or that one came (the key is
// left out again).
void note_token_outcome(DaemonState& state, Clock& clock, bool obtained);

// One tick between polls: while the state has no token, asks gh again when
// the nudge file changed since the last ask or k_token_retry_every seconds
// have passed since it. True when a token came: the next poll is due now.
bool retry_token(DaemonState& state, Clock& clock, const LogSink& log);

} // namespace vantle
