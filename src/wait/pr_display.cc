#include "wait/pr_display.h"

#include <algorithm>

#include <fmt/format.h>

namespace vantle {
namespace {

constexpr std::size_t k_failing_named = 6;

std::string review_word(const Summary& summary) {
  if (!summary.review) {
    return "none";
  }
  if (*summary.review == "APPROVED" && !summary.approved_head) {
    return "APPROVED(stale: no approval of this head)";
  }
  return *summary.review;
}

} // namespace

std::string pr_summary_line(std::string_view ref, const Summary& summary, const std::vector<Failing>& failing) {
  std::vector<std::string> words;
  words.emplace_back(ref);
  words.push_back(summary.state.value_or("?"));
  if (summary.draft) {
    words.emplace_back("draft");
  }
  words.push_back(fmt::format("checks={}", summary.checks.value_or("none")));
  words.push_back(fmt::format("review={}", review_word(summary)));
  words.push_back(fmt::format("merge={}", summary.merge_state.value_or("?")));
  words.push_back(fmt::format("head={}", summary.head));
  if (!failing.empty()) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < failing.size() && i < k_failing_named; ++i) {
      names.push_back(failing[i].name);
    }
    words.push_back(fmt::format("failing: {}", fmt::join(names, ", ")));
  }
  return fmt::format("{}", fmt::join(words, " "));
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
