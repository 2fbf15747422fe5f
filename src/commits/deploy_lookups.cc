#include "commits/deploy_lookups.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "commits/decode.h"
#include "util/parallel.h"

namespace vantle {
namespace {

constexpr double k_failed_run_reread = 600; // a finished run that did not pass, to notice a re-run
constexpr std::size_t k_rest_threads = 4;

// One REST request and the commits (indexes into the polled list) that need
// its answer.
struct RunJob {
  std::string key; // "{owner}/{name}#{run id}"
  std::string owner;
  std::string name;
  std::string run_id;
  std::vector<std::size_t> commits;
};

struct CompareJob {
  std::string owner;
  std::string name;
  std::string base;
  std::string head;
  std::vector<std::size_t> commits;
};

void add_index(std::vector<std::size_t>& commits, std::size_t i) {
  if (std::find(commits.begin(), commits.end(), i) == commits.end()) {
    commits.push_back(i);
  }
}

// The remembered answer for a run, when it may still be trusted: a passed
// run for the memory's hour, another finished run for 600 seconds, an
// unfinished one only within the cycle that read it. An entry an hour old is
// forgotten even when no poll has pruned the file since.
std::optional<RunAnswer> remembered(const RunsMemory& memory, const std::string& key, double cycle) {
  const auto it = memory.find(key);
  if (it == memory.end() || cycle - it->second.read_at >= k_runs_memory_life) {
    return std::nullopt;
  }
  const RememberedRun& run = it->second;
  bool usable = false;
  if (run.status == "COMPLETED") {
    usable = conclusion_passed(run.conclusion.value_or(std::string())) || cycle - run.read_at < k_failed_run_reread;
  } else {
    usable = run.read_at >= cycle;
  }
  return usable ? std::optional<RunAnswer>(RunAnswer{run.status, run.conclusion}) : std::nullopt;
}

// The deployment runs a commit needs and does not know from its own check
// suites: those of its own successful deployments, and those of successes
// not older than the commit.
std::vector<std::string> runs_needed(const PolledCommit& commit) {
  std::vector<std::string> ids;
  const auto need = [&](const std::optional<std::string>& id) {
    if (id && !commit.answers.contains(*id)) {
      ids.push_back(*id);
    }
  };
  for (const auto& [name, env] : commit.facts.envs) {
    for (const auto& [state, run] : env.mine) {
      if (state == "SUCCESS") {
        need(run);
      }
    }
    for (const Success& success : env.successes) {
      if (at_or_after(success.at, commit.facts.committed)) {
        need(success.run);
      }
    }
  }
  return ids;
}

// Answers what the runs memory can and returns the rest as jobs, one per
// (owner, name, run id), in the order they were first needed.
std::vector<RunJob> plan_run_jobs(std::vector<PolledCommit>& polled, const RunsMemory& memory, double cycle) {
  std::vector<RunJob> needed;
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < polled.size(); ++i) {
    const CommitRef& ref = polled[i].ref;
    for (const std::string& id : runs_needed(polled[i])) {
      const std::string key = fmt::format("{}#{}", repo_text(ref.host, ref.owner, ref.name), id);
      auto [it, added] = index.try_emplace(key, needed.size());
      if (added) {
        needed.push_back(RunJob{key, ref.owner, ref.name, id, {}});
      }
      add_index(needed[it->second].commits, i);
    }
  }
  std::vector<RunJob> jobs;
  for (RunJob& run : needed) {
    if (std::optional<RunAnswer> answer = remembered(memory, run.key, cycle)) {
      for (std::size_t i : run.commits) {
        polled[i].answers[run.run_id] = *answer;
      }
    } else {
      jobs.push_back(std::move(run));
    }
  }
  return jobs;
}

// Runs one REST request per job, four at a time at most; answers come back
// in job order.
template <class T, class Job, class Call>
std::vector<std::optional<ApiResult<T>>> run_rest_jobs(const std::vector<Job>& jobs, const Call& call) {
  std::vector<std::optional<ApiResult<T>>> slots(jobs.size());
  run_jobs(jobs.size(), k_rest_threads, [&](std::size_t i) { slots[i].emplace(call(jobs[i])); });
  return slots;
}

// One compare per (repository, this commit, deployed commit) not yet known:
// only for successes of another commit that are not older than this one.
std::vector<CompareJob> plan_compares(const std::vector<PolledCommit>& polled) {
  std::vector<CompareJob> jobs;
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < polled.size(); ++i) {
    const CommitRef& ref = polled[i].ref;
    const CommitSummary& facts = polled[i].facts;
    for (const auto& [name, env] : facts.envs) {
      if (!env.last_success || !env.last_success->sha || *env.last_success->sha == facts.oid ||
          !at_or_after(env.last_success->at, facts.committed) || polled[i].contains.contains(*env.last_success->sha)) {
        continue;
      }
      const std::string& head = *env.last_success->sha;
      const std::string key = fmt::format("{}/{} {}...{}", ref.owner, ref.name, facts.oid, head);
      auto [it, added] = index.try_emplace(key, jobs.size());
      if (added) {
        jobs.push_back(CompareJob{ref.owner, ref.name, facts.oid, head, {}});
      }
      add_index(jobs[it->second].commits, i);
    }
  }
  return jobs;
}

} // namespace

Result<void, PollError> look_up_runs(GitHubClient& client, const std::string& token, std::vector<PolledCommit>& polled,
                                     RunsMemory& memory, double cycle) {
  const std::vector<RunJob> jobs = plan_run_jobs(polled, memory, cycle);
  const auto answers = run_rest_jobs<WorkflowRun>(
      jobs, [&](const RunJob& job) { return client.workflow_run(job.owner, job.name, job.run_id, token); });
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const ApiResult<WorkflowRun>& answer = *answers[j];
    if (!answer) {
      if (answer.error().rate_limited) {
        return fail(PollError::github(answer.error()));
      }
      continue; // the run stays without an answer: in progress
    }
    memory[jobs[j].key] = RememberedRun{answer->status, answer->conclusion, cycle};
    for (std::size_t i : jobs[j].commits) {
      polled[i].answers[jobs[j].run_id] = RunAnswer{answer->status, answer->conclusion};
    }
  }
  return {};
}

Result<void, PollError> compare_deployed(GitHubClient& client, const std::string& token,
                                         std::vector<PolledCommit>& polled) {
  const std::vector<CompareJob> jobs = plan_compares(polled);
  const auto answers = run_rest_jobs<bool>(jobs, [&](const CompareJob& job) {
    return client.compare_commits(job.owner, job.name, job.base, job.head, token);
  });
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const ApiResult<bool>& answer = *answers[j];
    if (!answer) {
      if (answer.error().rate_limited) {
        return fail(PollError::github(answer.error()));
      }
      continue; // no entry for this pair this time
    }
    for (std::size_t i : jobs[j].commits) {
      polled[i].contains[jobs[j].head] = *answer;
    }
  }
  return {};
}

} // namespace vantle
