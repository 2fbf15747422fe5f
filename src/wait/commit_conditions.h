// The rules behind waiting on a commit: which deployment environments the
// --env text names, and when each commit condition holds.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/commit_record.h"
#include "wait/conditions.h"

namespace vantle {

// The conditions a commit wait knows, in the order messages list them.
inline constexpr std::string_view k_commit_conditions = "checks, green, deployed, change";
inline constexpr std::array<std::string_view, 4> k_commit_condition_names = {"checks", "green", "deployed", "change"};

// True for "checks", "green", "deployed" and "change" (exact).
bool is_commit_condition(std::string_view condition);

// The lower-cased --env text with its usual spellings: production, prod and
// prd name one another, as do staging, stage and stg, and development and
// dev; any other text stands for itself.
std::vector<std::string> env_aliases(std::string_view env);

// The environments of the facts that --env names, ascending: all of them for
// "any", else those equal to it ignoring case, else those among its aliases.
std::vector<std::string> matched_envs(const CommitSummary& facts, std::string_view env);

// A hint when --env names none of the repository's environments (and there
// are some): which environments were seen instead.
std::optional<std::string> env_hint(const CommitSummary& facts, std::string_view env);

// Evaluates one known condition on the current facts; "change" compares
// them with the baseline (the facts of the wait's first record).
ConditionOutcome evaluate_commit_condition(std::string_view condition, const CommitSummary& facts,
                                           const CommitSummary& baseline, std::string_view env,
                                           std::optional<std::string_view> filter);

// The known conditions examined in the order given on the facts of one
// fresh record: the first that holds or is unreachable decides. Pure: reads
// no file and no clock.
Verdict decide_commit(const std::vector<std::string>& conditions, const CommitSummary& facts,
                      const CommitSummary& baseline, std::string_view env, std::optional<std::string_view> filter);

} // namespace vantle
