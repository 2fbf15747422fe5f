#include "wait/pr_display.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "util/text.h"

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

// "1st", "2nd", "3rd", "4th", "11th", "12th", "13th", "21st" ...
std::string ordinal(std::int64_t n) {
  const std::int64_t tens = n % 100;
  const char* suffix = "th";
  if (tens < 11 || tens > 13) {
    switch (n % 10) {
    case 1:
      suffix = "st";
      break;
    case 2:
      suffix = "nd";
      break;
    case 3:
      suffix = "rd";
      break;
    default:
      break;
    }
  }
  return fmt::format("{}{}", n, suffix);
}

std::string required_word(const Summary& summary) {
  if (*summary.required == k_required_unknown) {
    return "unknown";
  }
  return *summary.required;
}

std::string_view text_or(const std::optional<std::string>& text, std::string_view fallback) {
  return text ? std::string_view(*text) : fallback;
}

} // namespace

std::string queue_words(const MergeQueueEntry& entry) {
  std::string words = entry.position ? "queued " + ordinal(*entry.position) : std::string("queued");
  if (entry.estimated && *entry.estimated >= 0) {
    words += fmt::format(", about {} min", (*entry.estimated + 59) / 60);
  }
  if (entry.state && *entry.state != "QUEUED") {
    words += fmt::format(" ({})", *entry.state);
  }
  return words;
}

std::vector<std::string> failure_details(const std::vector<Failing>& failing) {
  std::vector<std::string> lines;
  std::vector<std::int64_t> runs;
  for (std::size_t i = 0; i < failing.size() && i < k_failing_named; ++i) {
    const Failing& f = failing[i];
    if (f.run_id && std::find(runs.begin(), runs.end(), *f.run_id) == runs.end()) {
      runs.push_back(*f.run_id);
    }
    if (!f.title && !f.summary && f.annotations.empty()) {
      continue;
    }
    std::string line = "  " + terminal_safe(f.name);
    if (f.title && !f.title->empty()) {
      line += ": " + terminal_safe(*f.title);
    }
    if (f.summary && !f.summary->empty() && f.summary != f.title) {
      line += " - " + terminal_safe(*f.summary);
    }
    lines.push_back(std::move(line));
    for (const Annotation& a : f.annotations) {
      lines.push_back(
          fmt::format("    {} {}: {}", terminal_safe(a.level), terminal_safe(a.where), terminal_safe(a.message)));
    }
  }
  for (const std::int64_t run : runs) {
    lines.push_back(fmt::format("  re-run: gh run rerun {} --failed", run));
  }
  return lines;
}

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
  // None required: the rollup is what counts, and checks= says it.
  if (summary.required && summary.required != summary.checks && summary.required != k_required_none) {
    out += " (required: ";
    out += required_word(summary);
    out += ')';
  }
  out += " review=";
  out += review_word(summary);
  out += " merge=";
  out += text_or(summary.merge_state, "?");
  if (summary.merge_queue) {
    out += ' ';
    out += queue_words(*summary.merge_queue);
  } else if (summary.left_merge_queue && summary.state == "OPEN") {
    out += " (removed from the merge queue)";
  }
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
    Json entry =
        Json::object({{"conclusion", text_or_null(f.conclusion)}, {"name", f.name}, {"url", text_or_null(f.url)}});
    // The details only where the daemon read them: older records print as
    // they always did.
    if (f.required) {
      entry["required"] = *f.required;
    }
    if (f.title) {
      entry["title"] = *f.title;
    }
    if (f.summary) {
      entry["summary"] = *f.summary;
    }
    if (!f.annotations.empty()) {
      entry["annotations"] = Json::array();
      for (const Annotation& a : f.annotations) {
        entry["annotations"].push_back(Json{{"level", a.level}, {"message", a.message}, {"where", a.where}});
      }
    }
    if (f.run_id) {
      entry["run_id"] = *f.run_id;
      entry["rerun"] = fmt::format("gh run rerun {} --failed", *f.run_id);
    }
    out["failing"].push_back(std::move(entry));
  }
  if (s.required) {
    out["required"] = *s.required;
  }
  if (s.merge_queue) {
    const MergeQueueEntry& q = *s.merge_queue;
    out["merge_queue"] = Json{{"state", text_or_null(q.state)},
                              {"position", q.position ? Json(*q.position) : Json(nullptr)},
                              {"estimated", q.estimated ? Json(*q.estimated) : Json(nullptr)},
                              {"enqueued_at", text_or_null(q.enqueued_at)}};
  }
  if (s.left_merge_queue) {
    out["left_merge_queue"] = *s.left_merge_queue;
  }
  return out;
}

} // namespace vantle
