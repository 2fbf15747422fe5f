// The waiter files: each running wait keeps <state>/waiters/<pid>-<n>.json
// (n counts the waits of its process, so that one process may run several
// at once; older versions wrote <pid>.json, which is read the same way) so
// that the daemon knows which items somebody waits on right now.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace vantle {

struct Waiter {
  std::int64_t pid = 0;
  std::string ref;                   // the watch-list key of the awaited item
  std::string kind;                  // "pr" or "commit"
  std::optional<std::int64_t> until; // the wait's deadline; nothing without one
  std::int64_t started = 0;
  std::int64_t refreshed = 0;
  // Which of its process's waits this is (the n of <pid>-<n>.json); 0 for
  // the older <pid>.json.
  std::uint64_t serial = 0;

  bool operator==(const Waiter&) const = default;
};

// A waiter file not refreshed for this long belongs to a process that no
// longer runs a wait (or a pid reused by another program).
inline constexpr std::int64_t k_waiter_stale_seconds = 300;
// A waiter file refreshed further ahead of now than this was written under a
// clock that is wrong (or by something that is no wait).
inline constexpr std::int64_t k_waiter_ahead_seconds = 60;

// <state>/waiters (created private).
std::filesystem::path waiters_dir();

// <state>/waiters/<pid>-<serial>.json, or <pid>.json for serial 0.
std::filesystem::path waiter_path(std::int64_t pid, std::uint64_t serial = 0);

// A serial for a new wait of this process: 1, 2, 3 ...
std::uint64_t next_waiter_serial();

// Writes the waiter's file (waiter_path(pid, serial)) atomically (0600).
Status write_waiter(const Waiter& waiter);

// Removes that file; a missing file is no failure.
void remove_waiter(std::int64_t pid, std::uint64_t serial = 0);

// Every waiter whose process is alive and whose file was refreshed within
// k_waiter_stale_seconds before `now` and at most k_waiter_ahead_seconds
// after it. The files of dead processes, stale files, files from the future
// and files that are not waiters are removed.
std::vector<Waiter> live_waiters(double now);

} // namespace vantle
