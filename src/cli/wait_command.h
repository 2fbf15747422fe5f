// `vantle wait` as a front end of the wait engine: the terminal's status
// line, the answer on standard output or error, the exit status. The steps
// before and around the engine are shared with every other front end, so
// that a wait decides the same wherever it is asked for.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "wait/engine.h"

namespace vantle {

// The request `vantle wait` runs for its arguments: the reference read as
// the command line reads it (a commit reference, else a PR) and --until
// parsed. What cannot be waited on is the answer the command gives: an
// unknown condition (status 2), a reference that cannot be read ("vantle:
// ...", status 2, with the parser's message as its `reason`).
Result<WaitRequest, WaitAnswer> wait_request(const WaitArgs& args, const Config& config, Io& io);

// What every wait does with its request: checks the daemon, registers the
// item on its watch list (a list nobody can read ends it with "vantle: ...",
// status 2; a busy one is a note) and runs the engine.
WaitAnswer start_wait(const WaitRequest& request, WaitEnv env, WaitFrontEnd& front, const WaitCancel* cancel = nullptr);

// The line of a wait still running: "still waiting for green on acme/web#12
// (412 s left): acme/web#12 OPEN checks=PENDING ...", or "...: no data yet"
// without a record. Terminal-safe.
std::string still_waiting_line(const WaitSnapshot& snapshot);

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
