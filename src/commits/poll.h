// The commit poll: keeps the record of every watched commit fresh.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "github/api_error.h"
#include "github/client.h"

namespace vantle {

struct CommitPollOutcome {
  RateLimit rate;
  std::uint64_t read = 0;
  std::uint64_t skipped = 0;
};

// Reads the commits of the commit watch list that need it (at most 50) and
// rewrites their records. `retry` maps a commit ref text to the time before
// which it is not asked for again; `cycle_time` is the poll's Unix time.
Result<CommitPollOutcome, PollError> poll_commits(GitHubClient& client, std::map<std::string, double>& retry,
                                                  const std::string& token, double cycle_time);

} // namespace vantle
