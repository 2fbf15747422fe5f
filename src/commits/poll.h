// The commit poll: keeps the record of every watched commit fresh.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "github/api_error.h"
#include "github/client.h"
#include "refs/resolver.h"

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

// Which commits of the watch list one client reads: the keys `resolver`
// parses whose host is `host` ("" for github.com, as in CommitRef).
struct CommitScope {
  const RefResolver& resolver;
  std::string host;
};

// Reads the commits of the commit watch list in scope that need it (at most
// 50) and rewrites their records. `retry` maps a commit ref text to the
// time before which it is not asked for again; `cycle_time` is the poll's
// Unix time. A commit GitHub refuses keeps its record, which then says why,
// and is asked again after 300 s or once somebody asked about it after the
// refusal.
Result<CommitPollOutcome, PollError> poll_commits(GitHubClient& client, const CommitScope& scope,
                                                  std::map<std::string, double>& retry, const std::string& token,
                                                  double cycle_time);

// The commits somebody waits on right now (commit-watch keys), and how young
// a record may be to spare its read.
struct AwaitedCommits {
  std::set<std::string> keys;
  double min_age = 0;
};

// The fast lane's read: the awaited commits that are on the watch list, not
// held back by `retry` and not read within `min_age` seconds, settled or
// not, through the same reads and writes as poll_commits.
Result<CommitPollOutcome, PollError> poll_awaited_commits(GitHubClient& client, const CommitScope& scope,
                                                          std::map<std::string, double>& retry,
                                                          const std::string& token, double cycle_time,
                                                          const AwaitedCommits& awaited);

} // namespace vantle
