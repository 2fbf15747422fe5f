#include "wait/pr_conditions.h"

#include <algorithm>

#include <fmt/format.h>

#include "store/summary_rules.h"
#include "wait/pr_display.h"

namespace vantle {
namespace {

// The failing checks by name, as a commit wait names them; the checks word
// while the daemon has not read their names yet.
std::string failed_reason(const Summary& s, const std::vector<Failing>& failing) {
  if (failing.empty()) {
    return fmt::format("checks {}", s.checks.value_or(""));
  }
  std::vector<std::string_view> names;
  for (const Failing& f : failing) {
    names.push_back(f.name);
  }
  return fmt::format("failed: {}", fmt::join(names, ", "));
}

// The failing checks with what is known of each being required:
// "failed: lint, not required; test".
std::string failed_names(const std::vector<Failing>& failing) {
  std::vector<std::string> names;
  for (const Failing& f : failing) {
    names.push_back(f.required == false ? f.name + ", not required" : f.name);
  }
  return fmt::format("failed: {}", fmt::join(names, "; "));
}

// Why "required" cannot happen: the required checks that failed.
std::string required_failed_reason(const std::vector<Failing>& failing) {
  std::vector<std::string_view> names;
  for (const Failing& f : failing) {
    if (f.required == true) {
      names.push_back(f.name);
    }
  }
  if (names.empty()) {
    return "a required check failed";
  }
  return fmt::format("required failed: {}", fmt::join(names, ", "));
}

// True when `now` holds a review entry that `baseline` did not.
bool has_new_review(const Summary& now, const Summary& baseline) {
  return std::any_of(now.reviews.begin(), now.reviews.end(), [&](const std::string& review) {
    return std::find(baseline.reviews.begin(), baseline.reviews.end(), review) == baseline.reviews.end();
  });
}

bool holds(std::string_view condition, const Summary& s, const Summary& baseline,
           const std::vector<std::string>& merge_states) {
  if (condition == "done") {
    return done(s, merge_states);
  }
  if (condition == "green") {
    return s.checks == "SUCCESS";
  }
  if (condition == "required") {
    return required_passed(s);
  }
  if (condition == "checks") {
    return s.checks && *s.checks != "PENDING" && *s.checks != "EXPECTED";
  }
  if (condition == "merged") {
    return s.state == "MERGED";
  }
  if (condition == "closed") {
    return is_closed(s);
  }
  if (condition == "review") {
    return has_new_review(s, baseline);
  }
  return summary_changed(baseline, s); // "change"
}

} // namespace

bool is_pr_condition(std::string_view condition) {
  return std::find(k_pr_conditions.begin(), k_pr_conditions.end(), condition) != k_pr_conditions.end();
}

ConditionOutcome evaluate_pr_condition(std::string_view condition, const PrRecord& record, const Summary& baseline,
                                       const std::vector<std::string>& merge_states) {
  const Summary& s = record.summary;
  if (holds(condition, s, baseline, merge_states)) {
    return {Decision::holds, {}};
  }
  if (condition == "merged") {
    if (s.state == "CLOSED") {
      return {Decision::unreachable, {}};
    }
    // Out of the merge queue, or about to be: the agent has to act.
    if (s.state == "OPEN" && s.merge_queue && s.merge_queue->state == "UNMERGEABLE") {
      return {Decision::unreachable, "removed from the merge queue: UNMERGEABLE"};
    }
    if (s.state == "OPEN" && !s.merge_queue && s.left_merge_queue) {
      return {Decision::unreachable, fmt::format("removed from the merge queue: {}", *s.left_merge_queue)};
    }
    return {Decision::undecided, {}};
  }
  if (condition == "closed" || condition == "change") {
    return {Decision::undecided, {}};
  }
  if (is_closed(s)) {
    return {Decision::unreachable, {}};
  }
  // Only a re-run or a new push can turn failed checks green, and the agent
  // has to make that happen.
  if (condition == "green" && checks_failed(s)) {
    if (required_verdict(s) == "SUCCESS" && !record.failing.empty()) {
      return {Decision::unreachable,
              fmt::format("{}; the required checks passed: --until required", failed_names(record.failing))};
    }
    return {Decision::unreachable, failed_reason(s, record.failing)};
  }
  if (condition == "required") {
    const std::optional<std::string> verdict = required_verdict(s);
    if (verdict == "FAILURE") {
      return {Decision::unreachable, required_failed_reason(record.failing)};
    }
    // None required, or nothing known: as for green.
    if (verdict != "SUCCESS" && verdict != "PENDING" && checks_failed(s)) {
      std::string reason = failed_reason(s, record.failing);
      if (verdict == k_required_unknown || !verdict) {
        reason += "; required: unknown";
      }
      return {Decision::unreachable, reason};
    }
  }
  return {Decision::undecided, {}};
}

Verdict decide_pr(const std::vector<std::string>& conditions, const PrRecord& record, const Summary& baseline,
                  const std::vector<std::string>& merge_states) {
  for (const std::string& condition : conditions) {
    ConditionOutcome outcome = evaluate_pr_condition(condition, record, baseline, merge_states);
    if (outcome.decision != Decision::undecided) {
      return {outcome.decision, condition, std::move(outcome.reason)};
    }
  }
  return {};
}

} // namespace vantle
