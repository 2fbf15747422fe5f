#include "commits/decode.h"

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "github/answer_limits.h"
#include "util/regex.h"
#include "util/text.h"

namespace vantle {
namespace {

const Json& array_or_empty(const Json& value) {
  static const Json k_empty = Json::array();
  return value.is_array() ? value : k_empty;
}

bool is_text(const Json& value, std::string_view expected) {
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

// The string cut to `cap` scalar values, when it is one and not empty.
std::optional<std::string> non_empty_text(const Json& value, std::size_t cap) {
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
    return capped(value.get_ref<const std::string&>(), cap);
  }
  return std::nullopt;
}

// A signed integer, 0 when absent, fractional or out of range.
std::int64_t integer_or_zero(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return value.get<std::int64_t>();
  }
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u) : 0;
  }
  return 0;
}

// One check suite as a run, or nothing when the suite is left out: an app
// suite that made no check runs, a scheduled run, or a dispatched run that
// was cancelled before it started.
std::optional<Run> run_of_suite(const Json& suite) {
  const Json& run = json_at(suite, {"workflowRun"});
  const std::int64_t count = integer_or_zero(json_at(suite, {"checkRuns", "totalCount"}));
  if (count == 0 && !truthy(run)) {
    return std::nullopt;
  }
  Run out;
  out.event = capped_text(json_at(run, {"event"}), k_word_cap);
  if (out.event == "schedule") {
    return std::nullopt;
  }
  out.status = capped_text(json_at(suite, {"status"}), k_word_cap);
  out.conclusion = capped_text(json_at(suite, {"conclusion"}), k_word_cap);
  out.not_started = truthy(run) && out.status == "COMPLETED" && out.conclusion == "CANCELLED" && count == 0;
  if (out.not_started && (out.event == "workflow_dispatch" || out.event == "repository_dispatch")) {
    return std::nullopt;
  }
  out.name = non_empty_text(json_at(run, {"workflow", "name"}), k_name_cap)
                 .value_or(non_empty_text(json_at(suite, {"app", "slug"}), k_name_cap).value_or("?"));
  out.url = capped_text(json_at(run, {"url"}), k_url_cap);
  return out;
}

void add_deployment(const Json& deployment, const std::string& oid, std::map<std::string, Env>& envs) {
  const std::string state =
      non_empty_text(json_at(deployment, {"latestStatus", "state"}), k_word_cap).value_or("PENDING");
  const std::optional<std::string> run = run_id_from_url(json_text(json_at(deployment, {"latestStatus", "logUrl"})));
  Env& env = envs[non_empty_text(json_at(deployment, {"environment"}), k_name_cap).value_or("?")];
  const Json& commit_oid = json_at(deployment, {"commitOid"});
  if (is_text(commit_oid, oid)) {
    env.mine.emplace_back(state, run);
  }
  if (state == "SUCCESS") {
    env.successes.push_back(
        Success{capped_text(commit_oid, k_word_cap), capped_text(json_at(deployment, {"createdAt"}), k_word_cap), run});
  }
}

bool contains_lower(const std::string& name, const std::string& lowered_filter) {
  return to_lower_unicode(name).find(lowered_filter) != std::string::npos;
}

bool passed(const Run& run) {
  return run.status == "COMPLETED" && conclusion_passed(run.conclusion.value_or(std::string()));
}

// Adds the failed runs to `failing`; a cancelled run counts only when no run
// of its name passed. True when a run has not completed.
bool judge_runs(const std::vector<const Run*>& runs, std::vector<std::string>& failing) {
  std::set<std::string> passed_names;
  for (const Run* run : runs) {
    if (passed(*run)) {
      passed_names.insert(run->name);
    }
  }
  bool pending = false;
  for (const Run* run : runs) {
    if (run->status != "COMPLETED") {
      pending = true;
    } else if (run->conclusion == "CANCELLED") {
      if (!passed_names.contains(run->name)) {
        failing.push_back(fmt::format("{} (cancelled)", run->name));
      }
    } else if (!passed(*run)) {
      failing.push_back(run->name);
    }
  }
  return pending;
}

// Adds the failed status contexts to `failing`. True when one is still
// expected or pending.
bool judge_statuses(const std::vector<const CommitStatus*>& statuses, std::vector<std::string>& failing) {
  bool pending = false;
  for (const CommitStatus* status : statuses) {
    if (status->state == "FAILURE" || status->state == "ERROR") {
      failing.push_back(status->name.value_or("?"));
    } else if (status->state == "EXPECTED" || status->state == "PENDING") {
      pending = true;
    }
  }
  return pending;
}

} // namespace

std::optional<CommitSummary> decode_commit(const CommitNode& node) {
  const Json& commit = json_at(node, {"object"});
  std::optional<std::string> oid = non_empty_text(json_at(commit, {"oid"}), k_word_cap);
  if (!oid) {
    return std::nullopt;
  }
  CommitSummary facts;
  facts.oid = std::move(*oid);
  for (const Json& suite : array_or_empty(json_at(commit, {"checkSuites", "nodes"}))) {
    std::optional<Run> run = suite.is_null() ? std::nullopt : run_of_suite(suite);
    if (run) {
      facts.runs.push_back(std::move(*run));
    }
  }
  for (const Json& context : array_or_empty(json_at(commit, {"status", "contexts"}))) {
    if (!context.is_null()) {
      facts.statuses.push_back(CommitStatus{capped_text(json_at(context, {"context"}), k_name_cap),
                                            capped_text(json_at(context, {"state"}), k_word_cap),
                                            capped_text(json_at(context, {"targetUrl"}), k_url_cap)});
    }
  }
  for (const Json& deployment : array_or_empty(json_at(node, {"deployments", "nodes"}))) {
    if (!deployment.is_null()) {
      add_deployment(deployment, facts.oid, facts.envs);
    }
  }
  facts.truncated = truthy(json_at(commit, {"checkSuites", "pageInfo", "hasNextPage"}));
  facts.committed = capped_text(json_at(commit, {"committedDate"}), k_word_cap);
  return facts;
}

std::optional<CommitVerdict> summarize_commit(const CommitSummary& facts, std::optional<std::string_view> filter) {
  const std::string f = to_lower_unicode(filter.value_or(std::string_view()));
  std::vector<const Run*> runs;
  for (const Run& run : facts.runs) {
    if (!run.not_started && contains_lower(run.name, f)) {
      runs.push_back(&run);
    }
  }
  std::vector<const CommitStatus*> statuses;
  for (const CommitStatus& status : facts.statuses) {
    if (contains_lower(status.name.value_or(std::string()), f)) {
      statuses.push_back(&status);
    }
  }
  if (runs.empty() && statuses.empty()) {
    return std::nullopt;
  }
  CommitVerdict verdict;
  // Failed runs come before failed status contexts.
  const bool runs_pending = judge_runs(runs, verdict.failing);
  const bool pending = judge_statuses(statuses, verdict.failing) || runs_pending;
  verdict.checks = pending || facts.truncated ? "PENDING" : verdict.failing.empty() ? "SUCCESS" : "FAILURE";
  return verdict;
}

std::optional<std::string> run_id_from_url(const std::optional<std::string>& url) {
  static const Regex k_run_path("/actions/runs/(\\d+)");
  if (!url) {
    return std::nullopt;
  }
  std::optional<Regex::Match> match = k_run_path.search(*url);
  if (!match) {
    return std::nullopt;
  }
  // \d takes every Unicode digit; only ASCII digits make a run id GitHub
  // knows, so a match of other digits gives none, and nor does a number too
  // long for 64 bits.
  const std::string_view digits = match->group(1);
  if (digits.size() > 20 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::string(digits);
}

} // namespace vantle
