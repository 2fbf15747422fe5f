// The deployment side of a commit: run verdicts, the environment fields the
// commit poll works out, and the view that decides whether a commit changed.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "store/commit_record.h"

namespace vantle {

// What is known of one Actions run: its status and conclusion.
struct RunAnswer {
  std::optional<std::string> status;
  std::optional<std::string> conclusion;
};

// Run id text -> answer, for one commit.
using RunAnswers = std::map<std::string, RunAnswer>;

enum class RunVerdict { passed, in_progress, failed };

// The commit's own check suites, by the run id in their URLs.
RunAnswers own_run_answers(const CommitSummary& facts);

// No run id passes (a deployment without a linked run); an unknown run or
// one not "COMPLETED" is in progress; a completed run passes on "SUCCESS",
// "SKIPPED" or "NEUTRAL" and has failed otherwise.
RunVerdict run_verdict(const std::optional<std::string>& run_id, const RunAnswers& answers);

// True when deployment time `at` is not earlier than the commit's
// `committed` time (texts compared byte by byte, absent as empty).
bool at_or_after(const std::optional<std::string>& at, const std::optional<std::string>& committed);

// Fills `this_state`, `last_success` and `deploying` of every environment.
void fill_deploy_fields(CommitSummary& facts, const RunAnswers& answers);

// Fills `live` of every environment from `last_success`, `this_state` and
// the comparison memory (deployed sha -> contains this commit).
void fill_live(CommitSummary& facts, const std::map<std::string, bool>& contains);

// True when the facts differ in what counts as a change of a commit: the
// runs (name, status, conclusion), the statuses (name, state), and per
// environment its name, this, last_success sha, live (unknown as false) and
// deploying.
bool commit_changed(const CommitSummary& before, const CommitSummary& after);

} // namespace vantle
