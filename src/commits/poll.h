// The commit poll: keeps the record of every watched commit fresh.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "github/api_error.h"
#include "github/client.h"

namespace vantle {

struct CommitPollOutcome {
  RateLimit rate;
  std::uint64_t read = 0;
  // Commits whose previous record is kept: left out of GitHub's answer, or
  // refused by GitHub (in this poll, or earlier and not asked again yet).
  std::uint64_t skipped = 0;
  // The refused ones among them: (commit ref text, GitHub's words), in the
  // order of the watch list's keys.
  std::vector<std::pair<std::string, std::string>> refused = {};
};

// Reads the commits of the commit watch list that need it (at most 50) and
// rewrites their records. `retry` maps a commit ref text to the time before
// which it is not asked for again; `cycle_time` is the poll's Unix time. A
// commit GitHub refuses keeps its record, which then says why, and is asked
// again after 300 s or once somebody asked about it after the refusal.
Result<CommitPollOutcome, PollError> poll_commits(GitHubClient& client, std::map<std::string, double>& retry,
                                                  const std::string& token, double cycle_time);

} // namespace vantle
