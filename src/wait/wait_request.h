// The steps before and around the wait engine that every front end shares
// (`vantle wait` on a terminal, the MCP server's `wait` tool), so that a wait
// decides the same wherever it is asked for: the request read from the
// arguments, the start (the daemon check, the watch entry) and the line of a
// wait still running.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "store/config.h"
#include "util/io.h"
#include "util/result.h"
#include "wait/engine.h"

namespace vantle {

// The arguments of a wait as `vantle wait` takes them.
struct WaitArgs {
  std::string pr;
  std::string until;
  std::string env = "production";
  std::optional<std::string> workflow;
  std::uint64_t timeout = 3600;
  // --poll; NaN when not given (the wait reads on change, or every second
  // where the system cannot tell it of changes).
  double poll = std::numeric_limits<double>::quiet_NaN();
  // --heartbeat: seconds between two still-waiting lines on standard error
  // where it is no terminal; nothing when not given.
  std::optional<double> heartbeat;
  bool json = false; // --json: the final answer as one compact JSON object
};

// The request a wait runs for its arguments: the reference read as the
// command line reads it (a commit reference, else a PR) and --until parsed.
// What cannot be waited on is the answer the command gives: an unknown
// condition (status 2), a reference that cannot be read ("vantle: ...",
// status 2, with the parser's message as its `reason`).
Result<WaitRequest, WaitAnswer> wait_request(const WaitArgs& args, const Config& config, Io& io);

// What every wait does with its request: checks the daemon, registers the
// item on its watch list (a list nobody can read ends it with "vantle: ...",
// status 2; a busy one is a note) and runs the engine.
WaitAnswer start_wait(const WaitRequest& request, WaitEnv env, WaitFrontEnd& front, const WaitCancel* cancel = nullptr);

// The line of a wait still running: "still waiting for green on acme/web#12
// (412 s left): acme/web#12 OPEN checks=PENDING ...", or "...: no data yet"
// without a record. Terminal-safe.
std::string still_waiting_line(const WaitSnapshot& snapshot);

} // namespace vantle
