#include "commits/poll.h"

namespace vantle {

// Until the commit poll lands this is its path for an empty watch list: no
// request, no rate value, nothing read or skipped.
Result<CommitPollOutcome, PollError> poll_commits(GitHubClient&, std::map<std::string, double>&, const std::string&,
                                                  double) {
  return CommitPollOutcome{};
}

} // namespace vantle
