// What the change checks keep between their rounds (a member of DaemonState).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>

namespace vantle {

// A round of change checks: when (monotonic) it ran, its checks, and how
// many of them GitHub answered 304.
struct CheckRound {
  double at = 0;
  std::uint64_t checks = 0;
  std::uint64_t free = 0;
};

// The ETags live in memory only: a restart costs one full answer per check.
struct ChangeLaneState {
  // "{token key} {path}" -> the ETag of the last full answer: per token, and
  // per host since each host has its own state.
  std::map<std::string, std::string> etags;
  std::map<std::string, std::string> heads; // PR watch key -> head sha of its last answer
  // Awaited items whose every check came with an ETag in the last round:
  // the fast lane leaves them to the change checks.
  std::set<std::string> covered;
  // Items whose answers changed and that are not read yet (the fast lane's
  // budget was spent, or the read failed).
  std::set<std::string> pending_prs;
  std::set<std::string> pending_commits;
  // Per awaited PR (its ref text): when (wall clock) the answer its ETags
  // name came, and when a round last found every check unchanged since;
  // with how many polls in a row have taken that for a read.
  std::map<std::string, double> answered_at;
  std::map<std::string, double> unchanged_at;
  std::map<std::string, int> vouched_polls;
  std::deque<CheckRound> rounds; // of the last minute
  double next = 0;               // monotonic
  double paused_until = 0;       // after a rate-limited check (monotonic)
  std::int64_t interval = 0;     // in force; 0 while off
};

} // namespace vantle
