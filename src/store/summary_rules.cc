#include "store/summary_rules.h"

#include <algorithm>

namespace vantle {
namespace {

// What of a queue entry counts as a change: its state and position, not
// the estimate, which moves every poll.
std::pair<std::optional<std::string>, std::optional<std::int64_t>> queue_view(const Summary& s) {
  if (!s.merge_queue) {
    return {};
  }
  return {s.merge_queue->state.value_or(""), s.merge_queue->position};
}

} // namespace

bool is_closed(const Summary& summary) { return summary.state == "MERGED" || summary.state == "CLOSED"; }

bool checks_failed(const Summary& summary) { return summary.checks == "FAILURE" || summary.checks == "ERROR"; }

bool summary_changed(const Summary& a, const Summary& b) {
  return a.state != b.state || a.draft != b.draft || a.checks != b.checks || a.review != b.review ||
         a.approved_head != b.approved_head || a.merge_state != b.merge_state || a.head != b.head ||
         a.reviews != b.reviews || queue_view(a) != queue_view(b) || a.left_merge_queue != b.left_merge_queue;
}

std::optional<std::string> required_verdict(const Summary& summary) {
  if (summary.required) {
    return summary.required;
  }
  if (summary.checks == "SUCCESS") {
    return std::string("SUCCESS");
  }
  return std::nullopt;
}

bool required_passed(const Summary& summary) {
  const std::optional<std::string> verdict = required_verdict(summary);
  if (verdict == "SUCCESS") {
    return true;
  }
  // None required, or the server cannot tell: the rollup decides.
  return summary.checks == "SUCCESS";
}

bool ready_by_required(const Summary& summary, const std::vector<std::string>& merge_states) {
  return summary.state == "OPEN" && !summary.draft && summary.review == "APPROVED" && summary.approved_head &&
         required_passed(summary) && summary.merge_state &&
         std::find(merge_states.begin(), merge_states.end(), *summary.merge_state) != merge_states.end();
}

} // namespace vantle
