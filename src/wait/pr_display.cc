#include "wait/pr_display.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {
namespace {

constexpr std::size_t k_failing_named = 6;

std::string_view review_word(const Summary& summary) {
  if (!summary.review) {
    return "none";
  }
  if (*summary.review == "APPROVED" && !summary.approved_head) {
    return "APPROVED(stale: no approval of this head)";
  }
  return *summary.review;
}

std::string_view text_or(const std::optional<std::string>& text, std::string_view fallback) {
  return text ? std::string_view(*text) : fallback;
}

} // namespace

std::string pr_summary_line(std::string_view ref, const Summary& summary, const std::vector<Failing>& failing) {
  std::string line;
  append_pr_summary_line(line, ref, summary, failing);
  return line;
}

// The words one at a time into `out`: a listing shows a thousand of these.
void append_pr_summary_line(std::string& out, std::string_view ref, const Summary& summary,
                            const std::vector<Failing>& failing) {
  out += ref;
  out += ' ';
  out += text_or(summary.state, "?");
  if (summary.draft) {
    out += " draft";
  }
  out += " checks=";
  out += text_or(summary.checks, "none");
  out += " review=";
  out += review_word(summary);
  out += " merge=";
  out += text_or(summary.merge_state, "?");
  out += " head=";
  out += summary.head;
  if (!failing.empty()) {
    out += " failing: ";
    for (std::size_t i = 0; i < failing.size() && i < k_failing_named; ++i) {
      if (i > 0) {
        out += ", ";
      }
      out += failing[i].name;
    }
  }
}

bool done(const Summary& summary, const std::vector<std::string>& merge_states) {
  return summary.state == "OPEN" && !summary.draft && summary.review == "APPROVED" && summary.approved_head &&
         summary.checks == "SUCCESS" && summary.merge_state &&
         std::find(merge_states.begin(), merge_states.end(), *summary.merge_state) != merge_states.end();
}

Json pr_json(const PrRecord& record, bool with_fetched_at) {
  const Summary& s = record.summary;
  Json out = Json::object();
  out["ref"] = record.ref;
  if (with_fetched_at) {
    out["fetched_at"] = record.fetched_at;
  }
  out["state"] = text_or_null(s.state);
  out["checks"] = text_or_null(s.checks);
  out["review"] = text_or_null(s.review);
  out["mergeable"] = text_or_null(s.mergeable);
  out["merge_state"] = text_or_null(s.merge_state);
  out["base"] = text_or_null(s.base);
  out["title"] = text_or_null(s.title);
  out["url"] = text_or_null(s.url);
  out["draft"] = s.draft;
  out["approved_head"] = s.approved_head;
  out["head"] = s.head;
  out["reviews"] = s.reviews;
  out["failing"] = Json::array();
  for (const Failing& f : record.failing) {
    out["failing"].push_back(
        Json::object({{"conclusion", text_or_null(f.conclusion)}, {"name", f.name}, {"url", text_or_null(f.url)}}));
  }
  return out;
}

} // namespace vantle
