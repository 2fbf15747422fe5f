// The API token a poll or a fast-lane read uses, kept for ten minutes.
#pragma once

#include <string>

#include "daemon/state.h"

namespace vantle {

// The state's token while it is younger than 600 s (monotonic), else a
// fresh one from the client. When renewing fails transiently and a token is
// held, that one is kept (with one log line); any other failure is returned.
Result<std::string, ApiError> poll_token(DaemonState& state, Clock& clock, const LogSink& log);

} // namespace vantle
