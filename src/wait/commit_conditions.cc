/*
 * Decides whether the conditions given for a commit hold, can no longer be met, or are still open.
 * decide_commit tries them in order through evaluate_commit_condition, which picks the rule by
 * name and returns one ConditionOutcome. The rules for "checks" and "green" share the verdict of
 * summarize_commit and the names from never_ran, both taken under the same filter. "deployed"
 * looks at environments and status contexts instead, and "change" compares the facts with a
 * baseline. Apart from a constant alias table nothing is kept between calls, so each evaluation
 * rests on the summaries passed in.
 */
#include "wait/commit_conditions.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "commits/decode.h"
#include "commits/deploys.h"
#include "commits/summary_line.h"
#include "util/text.h"

namespace vantle {
namespace {

// Plain ranges keep the test independent of the locale and defined for negative char values,
// unlike std::isalnum.
bool is_ascii_word_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The maximal runs of ASCII letters and digits.
std::vector<std::string> ascii_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (is_ascii_word_char(c)) {
      word.push_back(c);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      word.clear();
    }
  }
  if (!word.empty()) {
    words.push_back(std::move(word));
  }
  return words;
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// A status context that reports a deployment to the wanted environment: its
// name mentions "deploy" and, besides the words that mention it, has
// exactly one word, one of the environment's aliases ("deploy / staging").
bool is_deploy_status_for(const CommitStatus& status, std::string_view env) {
  // A status without a name is treated as an empty one, which fails the test below even when `env`
  // is "any".
  const std::string name = to_lower_unicode(status.name.value_or(std::string()));
  if (name.find("deploy") == std::string::npos) {
    return false;
  }
  if (env == "any") {
    return true;
  }
  std::vector<std::string> others;
  for (std::string& word : ascii_words(name)) {
    if (word.find("deploy") == std::string::npos) {
      others.push_back(std::move(word));
    }
  }
  // "Deploy / stg" leaves only "stg", an alias of "staging", and matches it. "deploy docs staging"
  // leaves two words and a bare "deploy" none, so neither matches a named environment.
  return others.size() == 1 && contains(env_aliases(env), others.front());
}

std::string never_ran_note(const std::vector<std::string>& names) {
  return fmt::format("never ran on this commit (cancelled before it started, usually replaced by a newer run): {}; "
                     "wait on the newer commit, or use --until deployed",
                     fmt::join(names, ", "));
}

ConditionOutcome holds() { return {Decision::holds, {}}; }
ConditionOutcome undecided() { return {Decision::undecided, {}}; }
ConditionOutcome unreachable(std::string reason) { return {Decision::unreachable, std::move(reason)}; }

ConditionOutcome checks_condition(const std::optional<CommitVerdict>& verdict, const std::vector<std::string>& never) {
  if (verdict) {
    // Failed checks satisfy this condition as well as passed ones. While there is a verdict, names
    // in `never` have no say here; they count only when there is none.
    return verdict->checks == "SUCCESS" || verdict->checks == "FAILURE" ? holds() : undecided();
  }
  return never.empty() ? undecided() : unreachable(never_ran_note(never));
}

ConditionOutcome green_condition(const std::optional<CommitVerdict>& verdict, const std::vector<std::string>& never) {
  // Stricter than checks_condition: success is not enough while some name never ran.
  if (verdict && verdict->checks == "SUCCESS" && never.empty()) {
    return holds();
  }
  if (verdict && verdict->checks == "FAILURE") {
    return unreachable(fmt::format("failed: {}", fmt::join(verdict->failing, ", ")));
  }
  // Reached after the failure test, so a failure is reported ahead of checks that never ran. With
  // any other checks value the result stays open, even if `never` has names.
  if ((!verdict || verdict->checks == "SUCCESS") && !never.empty()) {
    return unreachable(never_ran_note(never));
  }
  return undecided();
}

// Deployed when a matched environment has this commit live, or a deployment
// status context for the environment succeeded; a later failure reason
// replaces an earlier one.
ConditionOutcome deployed_condition(const CommitSummary& facts, std::string_view env) {
  // A failure is only remembered, because a later environment or status may still show success.
  // With one matched environment in ERROR and a matching status in SUCCESS, the condition holds.
  std::optional<std::string> reason;
  for (const std::string& name : matched_envs(facts, env)) {
    // The names come from the keys of facts.envs, so at() finds each of them.
    const Env& entry = facts.envs.at(name);
    if (entry.this_state == "SUCCESS" || entry.live == true) {
      return holds();
    }
    if (entry.this_state == "ERROR" || entry.this_state == "FAILURE") {
      // The comparison above was true, so the state has a value and can be dereferenced.
      reason = fmt::format("the {} deployment of this commit {}", name, *entry.this_state);
    }
  }
  // Statuses come after the environments, so the reason of a failed status replaces one found
  // above.
  for (const CommitStatus& status : facts.statuses) {
    if (!is_deploy_status_for(status, env)) {
      continue;
    }
    if (status.state == "SUCCESS") {
      return holds();
    }
    if (status.state == "FAILURE" || status.state == "ERROR") {
      reason = fmt::format("status {}={}", status.name.value_or(std::string()), *status.state);
    }
  }
  return reason ? unreachable(std::move(*reason)) : undecided();
}

} // namespace

bool is_commit_condition(std::string_view condition) {
  return std::find(k_commit_condition_names.begin(), k_commit_condition_names.end(), condition) !=
         k_commit_condition_names.end();
}

std::vector<std::string> env_aliases(std::string_view env) {
  // Each group contains the name it is matched by, so the whole group can be returned: "PRD" gives
  // production, prod and prd.
  static const std::array<std::vector<std::string>, 3> k_groups = {
      std::vector<std::string>{"production", "prod", "prd"},
      std::vector<std::string>{"staging", "stage", "stg"},
      std::vector<std::string>{"development", "dev"},
  };
  std::string lowered = to_lower_unicode(env);
  for (const std::vector<std::string>& group : k_groups) {
    if (contains(group, lowered)) {
      return group;
    }
  }
  // A name outside the groups is its own only alias, so the result is never empty.
  return {std::move(lowered)};
}

std::vector<std::string> matched_envs(const CommitSummary& facts, std::string_view env) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : facts.envs) {
    names.push_back(name);
  }
  // This word is compared as written; the names below are compared in lower case.
  if (env == "any") {
    return names;
  }
  const std::string lowered = to_lower_unicode(env);
  std::vector<std::string> exact;
  std::copy_if(names.begin(), names.end(), std::back_inserter(exact),
               [&](const std::string& name) { return to_lower_unicode(name) == lowered; });
  // An exact match shuts out the aliases: with "Prod" and "production" recorded, "prod" selects
  // only "Prod". If only "production" exists, the alias step finds it. The names returned keep
  // their recorded spelling, which deployed_condition needs to look them up.
  if (!exact.empty()) {
    return exact;
  }
  const std::vector<std::string> aliases = env_aliases(env);
  std::vector<std::string> aliased;
  std::copy_if(names.begin(), names.end(), std::back_inserter(aliased),
               [&](const std::string& name) { return contains(aliases, to_lower_unicode(name)); });
  return aliased;
}

std::optional<std::string> env_hint(const CommitSummary& facts, std::string_view env) {
  // The hint is given only when environments are recorded and none matches; with none recorded
  // there would be no names to offer.
  if (env == "any" || facts.envs.empty() || !matched_envs(facts, env).empty()) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (const auto& [name, entry] : facts.envs) {
    names.push_back(name);
  }
  return fmt::format("no deployments to '{}' recorded for this repository; environments seen: {} (use --env)", env,
                     fmt::join(names, ", "));
}

ConditionOutcome evaluate_commit_condition(std::string_view condition, const CommitSummary& facts,
                                           const CommitSummary& baseline, std::string_view env,
                                           std::optional<std::string_view> filter) {
  // Each rule uses only part of the arguments: `filter` serves "checks" and "green", `env` only
  // "deployed" and `baseline` only "change".
  if (condition == "checks") {
    return checks_condition(summarize_commit(facts, filter), never_ran(facts, filter));
  }
  if (condition == "green") {
    return green_condition(summarize_commit(facts, filter), never_ran(facts, filter));
  }
  if (condition == "deployed") {
    return deployed_condition(facts, env);
  }
  if (condition == "change") {
    // No change so far says nothing about later, so this condition is never unreachable.
    return commit_changed(baseline, facts) ? holds() : undecided();
  }
  // A name without a branch above stays undecided on every call, so a new condition needs its
  // branch here.
  return undecided();
}

Verdict decide_commit(const std::vector<std::string>& conditions, const CommitSummary& facts,
                      const CommitSummary& baseline, std::string_view env, std::optional<std::string_view> filter) {
  for (const std::string& condition : conditions) {
    ConditionOutcome outcome = evaluate_commit_condition(condition, facts, baseline, env, filter);
    // The first decided condition ends the search, even an unreachable one. Given "green" then
    // "change", a failed check is returned as unreachable although the commit also changed, so the
    // order of the list matters.
    if (outcome.decision != Decision::undecided) {
      return {outcome.decision, condition, std::move(outcome.reason)};
    }
  }
  // Reached when all conditions are undecided, and also for an empty list.
  return {};
}

} // namespace vantle
