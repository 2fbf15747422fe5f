// The REST look-ups of the commit poll: the Actions runs behind deployments
// and whether a deployed commit contains a watched one.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "commits/deploys.h"
#include "commits/runs_memory.h"
#include "github/api_error.h"
#include "github/client.h"
#include "store/commit_record.h"
#include "store/ref_types.h"

namespace vantle {

// A commit GitHub answered for, on its way to its new record.
struct PolledCommit {
  CommitRef ref;
  CommitSummary facts;
  RunAnswers answers;                   // starts with the commit's own runs
  std::map<std::string, bool> contains; // starts with the previous record's
};

// Completes the run answers of every commit with the deployment runs it
// needs: from the runs memory while it may be trusted, else by one
// workflow_run request per (owner, name, run id), four at a time. New answers
// go into the memory with the cycle time. A rate-limited request fails the
// call; any other failure leaves that run without an answer.
Result<void, PollError> look_up_runs(GitHubClient& client, const std::string& token, std::vector<PolledCommit>& commits,
                                     RunsMemory& memory, double cycle);

// Asks compare_commits, once per pair, whether the last successful
// deployment of an environment contains the commit, for deployments of
// another commit not older than it and not in `contains` yet; the answers
// are added to `contains`. Failures as for look_up_runs.
Result<void, PollError> compare_deployed(GitHubClient& client, const std::string& token,
                                         std::vector<PolledCommit>& commits);

} // namespace vantle
