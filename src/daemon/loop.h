// Start-up and the loop of `vantle daemon`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/fast_lane.h"
#include "daemon/state.h"

namespace vantle {

// The longest message of one log line, in Unicode scalar values.
inline constexpr std::size_t k_log_line_scalars = 2000;

// Prints "{local date and time} {message}" on standard output, the message
// made terminal-safe (see terminal_safe) and cut to k_log_line_scalars, so
// that every message is exactly one line. If standard output cannot be
// written the process stops with "failed printing to stdout: {error}" on
// standard error.
void log_line(std::string_view message);

// A new state: the host it polls with its client, a copy of the
// configuration, the resolver of every configured host, the host's keys of
// daemon.json read back, and `pid` and `started` set and written to
// daemon.json at once (every other key kept). With several hosts, every
// host's state shares one `board`.
DaemonState start_daemon(HostClient polled, const Config& config, Clock& clock,
                         std::shared_ptr<StatusBoard> board = nullptr);

// Where a poll began: on the monotonic clock, which the interval and the
// nudge's 15 seconds are measured on; on the wall clock; and the nudge
// file's modification time then (none without a file).
struct PollStart {
  double monotonic = 0;
  double wall = 0;
  std::optional<double> nudge = std::nullopt;
  // Nudges served by any host's loop before the start (mark_poll_start).
  std::optional<std::uint64_t> nudges_served = std::nullopt;
};

// The clock readings and the nudge file as a poll begins.
PollStart mark_poll_start(Clock& clock);

// Whether the nudge file asks for a poll now: it exists, was touched after
// the poll began (modified later than its start, or changed in any way
// since: a clock set back must not hide a nudge), and 15 seconds have passed
// since the start on the monotonic clock. A served nudge is deleted, and so
// is anything but a regular file at its name (a FIFO or a link would keep
// the commands from nudging).
bool take_nudge(const PollStart& start, double monotonic_now);

enum class Wake { due, nudged };

// What the daemon does between two polls besides waiting: how long the next
// sleep may be at most (a tick when empty), and a step after each sleep
// that is given the seconds since the poll began and may move the next poll
// (a new interval from the poll's start).
struct BetweenPolls {
  std::function<double()> sleep_for;
  std::function<std::optional<std::int64_t>(double elapsed)> step;
};

// The wait between two polls: ticks of at most 2 seconds until `interval`
// seconds have passed since the start on the monotonic clock, or a nudge is
// served (by this loop or another host's), or `keep_going` says stop (which
// counts as due). At least one tick passes.
Wake wait_for_next_poll(Clock& clock, const PollStart& start, std::int64_t interval,
                        const std::function<bool()>& keep_going, const BetweenPolls& between = {});

// Polls, then waits for the next poll (wait_for_next_poll), for as long as
// `keep_going` says (forever in the real daemon). Between polls it reads the
// fast lane on time (`fast`; none when empty).
void run_loop(DaemonState& state, Clock& clock, const PollFunction& poll, const LogSink& log,
              const std::function<bool()>& keep_going, const FastLaneRead& fast = {});

// The log of one host's loop: the first host's lines as they are, any other
// host's prefixed with "{host}: ".
LogSink host_log(const LogSink& log, const std::string& host, bool first);

// The loops of several hosts at once: run_loop for each state, the first in
// the calling thread and each other in a thread of its own, its log lines
// prefixed with "{host}: ". Returns once every loop has ended.
void run_host_loops(std::vector<DaemonState>& states, Clock& clock, const PollFunction& poll, const LogSink& log,
                    const std::function<bool()>& keep_going, const FastLaneRead& fast = {});

} // namespace vantle
