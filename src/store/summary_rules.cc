#include "store/summary_rules.h"

namespace vantle {

bool is_closed(const Summary& summary) { return summary.state == "MERGED" || summary.state == "CLOSED"; }

bool checks_failed(const Summary& summary) { return summary.checks == "FAILURE" || summary.checks == "ERROR"; }

bool summary_changed(const Summary& a, const Summary& b) {
  return a.state != b.state || a.draft != b.draft || a.checks != b.checks || a.review != b.review ||
         a.approved_head != b.approved_head || a.merge_state != b.merge_state || a.head != b.head ||
         a.reviews != b.reviews;
}

} // namespace vantle
