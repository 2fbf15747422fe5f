// The waiter files: each running `vantle wait` keeps <state>/waiters/<pid>.json
// so that the daemon knows which items somebody waits on right now.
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

  bool operator==(const Waiter&) const = default;
};

// A waiter file not refreshed for this long belongs to a process that no
// longer runs a wait (or a pid reused by another program).
inline constexpr std::int64_t k_waiter_stale_seconds = 300;

// <state>/waiters (created private).
std::filesystem::path waiters_dir();

// <state>/waiters/<pid>.json
std::filesystem::path waiter_path(std::int64_t pid);

// Writes the waiter's file atomically (0600).
Status write_waiter(const Waiter& waiter);

// Removes the file of `pid`; a missing file is no failure.
void remove_waiter(std::int64_t pid);

// Every waiter whose process is alive and whose file was refreshed within
// k_waiter_stale_seconds of `now`. The files of dead processes, stale files
// and files that are not waiters are removed.
std::vector<Waiter> live_waiters(double now);

} // namespace vantle
