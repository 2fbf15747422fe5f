#include "commits/deploys.h"

#include <tuple>
#include <vector>

#include "commits/decode.h"

namespace vantle {
namespace {

std::string state_of_mine(const std::string& state, const std::optional<std::string>& run, const RunAnswers& answers) {
  if (state != "SUCCESS") {
    return state;
  }
  switch (run_verdict(run, answers)) {
  case RunVerdict::passed:
    return "SUCCESS";
  case RunVerdict::in_progress:
    return "DEPLOYING";
  case RunVerdict::failed:
    break;
  }
  return "FAILURE";
}

// A "SUCCESS" of this commit's own deployments stays; otherwise the last
// deployment decides.
std::optional<std::string> this_state(const Env& env, const RunAnswers& answers) {
  std::optional<std::string> state;
  for (const auto& [deployment_state, run] : env.mine) {
    if (state == "SUCCESS") {
      break;
    }
    state = state_of_mine(deployment_state, run, answers);
  }
  return state;
}

// The newest success whose run passed.
std::optional<LastSuccess> last_success(const Env& env, const RunAnswers& answers) {
  for (auto it = env.successes.rbegin(); it != env.successes.rend(); ++it) {
    if (run_verdict(it->run, answers) == RunVerdict::passed) {
      return LastSuccess{it->sha, it->at};
    }
  }
  return std::nullopt;
}

bool deploying(const Env& env, const std::optional<std::string>& committed, const RunAnswers& answers) {
  for (const Success& success : env.successes) {
    if (at_or_after(success.at, committed) && run_verdict(success.run, answers) == RunVerdict::in_progress) {
      return true;
    }
  }
  return false;
}

using RunView = std::tuple<const std::string&, const std::optional<std::string>&, const std::optional<std::string>&>;
using StatusView = std::tuple<const std::optional<std::string>&, const std::optional<std::string>&>;
using EnvView = std::tuple<std::string, std::optional<std::string>, std::optional<std::string>, bool, bool>;

std::vector<EnvView> env_view(const CommitSummary& facts) {
  std::vector<EnvView> view;
  for (const auto& [name, env] : facts.envs) {
    std::optional<std::string> sha = env.last_success ? env.last_success->sha : std::nullopt;
    view.emplace_back(name, env.this_state, std::move(sha), env.live.value_or(false), env.deploying);
  }
  return view;
}

bool runs_differ(const CommitSummary& a, const CommitSummary& b) {
  if (a.runs.size() != b.runs.size()) {
    return true;
  }
  for (std::size_t i = 0; i < a.runs.size(); ++i) {
    const Run& x = a.runs[i];
    const Run& y = b.runs[i];
    if (RunView(x.name, x.status, x.conclusion) != RunView(y.name, y.status, y.conclusion)) {
      return true;
    }
  }
  return false;
}

bool statuses_differ(const CommitSummary& a, const CommitSummary& b) {
  if (a.statuses.size() != b.statuses.size()) {
    return true;
  }
  for (std::size_t i = 0; i < a.statuses.size(); ++i) {
    const CommitStatus& x = a.statuses[i];
    const CommitStatus& y = b.statuses[i];
    if (StatusView(x.name, x.state) != StatusView(y.name, y.state)) {
      return true;
    }
  }
  return false;
}

} // namespace

RunAnswers own_run_answers(const CommitSummary& facts) {
  RunAnswers answers;
  for (const Run& run : facts.runs) {
    if (std::optional<std::string> id = run_id_from_url(run.url)) {
      answers[*id] = RunAnswer{run.status, run.conclusion};
    }
  }
  return answers;
}

RunVerdict run_verdict(const std::optional<std::string>& run_id, const RunAnswers& answers) {
  if (!run_id) {
    return RunVerdict::passed;
  }
  const auto it = answers.find(*run_id);
  if (it == answers.end() || it->second.status != "COMPLETED") {
    return RunVerdict::in_progress;
  }
  const std::optional<std::string>& conclusion = it->second.conclusion;
  return conclusion && conclusion_passed(*conclusion) ? RunVerdict::passed : RunVerdict::failed;
}

bool at_or_after(const std::optional<std::string>& at, const std::optional<std::string>& committed) {
  return at.value_or(std::string()) >= committed.value_or(std::string());
}

void fill_deploy_fields(CommitSummary& facts, const RunAnswers& answers) {
  for (auto& [name, env] : facts.envs) {
    env.this_state = this_state(env, answers);
    env.last_success = last_success(env, answers);
    env.deploying = deploying(env, facts.committed, answers);
  }
}

void fill_live(CommitSummary& facts, const std::map<std::string, bool>& contains) {
  for (auto& [name, env] : facts.envs) {
    const std::optional<std::string> sha = env.last_success ? env.last_success->sha : std::nullopt;
    const auto known = sha ? contains.find(*sha) : contains.end();
    if (known != contains.end()) {
      env.live = known->second;
    } else if (env.this_state != "SUCCESS" && (!env.successes.empty() || env.last_success)) {
      env.live = false;
    } else {
      env.live = std::nullopt;
    }
  }
}

bool commit_changed(const CommitSummary& before, const CommitSummary& after) {
  return runs_differ(before, after) || statuses_differ(before, after) || env_view(before) != env_view(after);
}

} // namespace vantle
