#include "commits/summary_line.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "commits/decode.h"
#include "util/text.h"

namespace vantle {
namespace {

constexpr std::size_t k_runs_shown = 8;
constexpr std::size_t k_names_shown = 6;

// Runs whose lower-cased name contains the lower-cased filter, those that
// never started included.
std::vector<const Run*> selected_runs(const CommitSummary& facts, std::optional<std::string_view> filter) {
  const std::string f = to_lower_unicode(filter.value_or(std::string_view()));
  std::vector<const Run*> runs;
  for (const Run& run : facts.runs) {
    if (to_lower_unicode(run.name).find(f) != std::string::npos) {
      runs.push_back(&run);
    }
  }
  return runs;
}

std::string first_joined(const std::vector<std::string>& names, std::size_t count) {
  const std::size_t n = std::min(count, names.size());
  return fmt::format("{}", fmt::join(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(n), ", "));
}

std::string outcome(const Run& run) {
  if (run.not_started) {
    return "NOT STARTED";
  }
  if (run.conclusion && !run.conclusion->empty()) {
    return *run.conclusion;
  }
  return run.status.value_or("None");
}

std::optional<std::string> runs_part(const std::vector<const Run*>& runs) {
  if (runs.empty()) {
    return std::nullopt;
  }
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < runs.size() && i < k_runs_shown; ++i) {
    shown.push_back(fmt::format("{}={}", runs[i]->name, outcome(*runs[i])));
  }
  const std::string more = runs.size() > k_runs_shown ? fmt::format(" (+{})", runs.size() - k_runs_shown) : "";
  return fmt::format("runs: {}{}", fmt::join(shown, ", "), more);
}

std::string via(const Env& env) {
  const std::string sha = env.last_success ? env.last_success->sha.value_or(std::string()) : std::string();
  return fmt::format(" via {}", first_scalars(sha, 8));
}

// At most one entry per environment: this commit's own deployment state, or
// whether it is live there through a later deployment.
std::optional<std::string> deploy_entry(const std::string& name, const Env& env) {
  if (!env.this_state) {
    if (!env.live) {
      return std::nullopt;
    }
    return *env.live ? fmt::format("{}=live{}", name, via(env)) : fmt::format("{}=not yet", name);
  }
  if (*env.this_state == "SUCCESS") {
    return fmt::format("{}=live", name);
  }
  if (env.live == true) {
    return fmt::format("{}=live{}", name, via(env));
  }
  return fmt::format("{}={}", name, *env.this_state);
}

std::string deploys_part(const CommitSummary& facts) {
  std::vector<std::string> entries;
  for (const auto& [name, env] : facts.envs) {
    if (std::optional<std::string> entry = deploy_entry(name, env)) {
      entries.push_back(std::move(*entry));
    }
  }
  if (entries.empty()) {
    return "deploys: none recorded for this commit";
  }
  return fmt::format("deploys: {}", fmt::join(entries, ", "));
}

} // namespace

std::string commit_summary_line(std::string_view label, const CommitSummary& facts,
                                std::optional<std::string_view> filter) {
  std::vector<std::string> parts;
  parts.push_back(fmt::format("{} ({})", label, first_scalars(facts.oid, 10)));
  const std::optional<CommitVerdict> verdict = summarize_commit(facts, filter);
  parts.push_back(fmt::format("checks={}", verdict ? verdict->checks : std::string("none yet")));
  if (facts.truncated) {
    // Why the checks stay pending although every run read may have passed.
    parts.push_back(fmt::format("checks: more than {} suites, not all read", k_max_check_suites));
  }
  if (std::optional<std::string> runs = runs_part(selected_runs(facts, filter))) {
    parts.push_back(std::move(*runs));
  }
  if (verdict && !verdict->failing.empty()) {
    parts.push_back(fmt::format("failing: {}", first_joined(verdict->failing, k_names_shown)));
  }
  const std::vector<std::string> never = never_ran(facts, filter);
  if (!never.empty()) {
    parts.push_back(fmt::format("never ran here: {}", first_joined(never, k_names_shown)));
  }
  parts.push_back(deploys_part(facts));
  return fmt::format("{}", fmt::join(parts, "  "));
}

std::vector<std::string> never_ran(const CommitSummary& facts, std::optional<std::string_view> filter) {
  std::set<std::string> not_started;
  std::set<std::string> started;
  for (const Run* run : selected_runs(facts, filter)) {
    (run->not_started ? not_started : started).insert(run->name);
  }
  std::vector<std::string> names;
  for (const std::string& name : not_started) {
    if (!started.contains(name)) {
      names.push_back(name);
    }
  }
  return names;
}

} // namespace vantle
