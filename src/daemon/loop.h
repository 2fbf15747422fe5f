// Start-up and the loop of `vantle daemon`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "daemon/fast_lane.h"
#include "daemon/state.h"

namespace vantle {

// Prints "{local date and time} {message}" on standard output. If standard
// output cannot be written the process stops with "failed printing to
// stdout: {error}" on standard error.
void log_line(std::string_view message);

// A new state: the client, a copy of the configuration, daemon.json read
// back, and `pid` and `started` set and written to daemon.json at once
// (every other key kept).
DaemonState start_daemon(std::unique_ptr<GitHubClient> client, const Config& config, Clock& clock);

// Whether the nudge file asks for a poll now: it exists, was modified after
// the poll that started at `poll_start`, and 15 seconds have passed since
// then. A served nudge is deleted, and so is anything but a regular file at
// its name (a FIFO or a link would keep the commands from nudging).
bool take_nudge(double poll_start, double now);

// Polls, then waits in 2-second ticks until the interval has passed or a
// nudge arrives, for as long as `keep_going` says (forever in the real
// daemon). Between polls it wakes on time for each fast-lane read (`fast`;
// none when empty).
void run_loop(DaemonState& state, Clock& clock, const PollFunction& poll, const LogSink& log,
              const std::function<bool()>& keep_going, const FastLaneRead& fast = {});

} // namespace vantle
