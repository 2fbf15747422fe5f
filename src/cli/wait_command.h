// `vantle wait` as a front end of the wait engine: the terminal's status
// line, the answer on standard output or error, the exit status. The steps
// before and around the engine (wait/wait_request.h) are shared with every
// other front end, so that a wait decides the same wherever it is asked for.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "wait/engine.h"
#include "wait/wait_request.h"

namespace vantle {

// Checks the daemon, registers the item and runs the wait, showing its
// progress on a terminal (and, with `heartbeat`, a line on standard error
// every that many seconds where it is no terminal); `request.conditions`
// are parsed already. Returns the answer's status.
// With `record_json`, the answer is printed as one compact JSON object on
// standard output (`wait_answer_json`), the record shown by `record_json`.
CommandResult wait_command(const WaitRequest& request, Io& io, std::optional<double> heartbeat = std::nullopt,
                           const std::function<Json(const WaitAnswer&)>& record_json = {});

// The answer of `wait --json`: "condition" (the one that decided, or null),
// "ending" ("met", "cannot_happen", "timeout", "error", "cancelled"),
// "line" (the answer as printed without --json), "reason" (why it cannot
// happen, or null), "record" (`record`: the record as `state --json` gives
// it, or null) and "status" (the exit status).
Json wait_answer_json(const WaitAnswer& answer, Json record);

} // namespace vantle
