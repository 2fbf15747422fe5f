/*
 * Turns a pull request record into what the commands print: a one-line summary, indented failure
 * details, and a JSON object. The JSON has two routes that must stay in step: pr_json builds a
 * Json document, while append_pr_json writes the same members straight into a string and falls
 * back on pr_json when a text is not valid UTF-8. Nothing is kept between calls, and the append
 * functions add to the caller's string without clearing it. The test behind the "done" condition
 * of a PR wait lives here too, working on the same summary fields.
 */
#include "wait/pr_display.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "util/json_escape.h"
#include "util/text.h"

namespace vantle {
namespace {

// Caps both the names on the summary line and the checks failure_details goes through, so for one
// record the two speak of the same leading checks. The JSON is not capped.
constexpr std::size_t k_failing_named = 6;

// An approval counts as current only when approved_head is set; otherwise the word says it is
// stale, in line with done(), which refuses such an approval. The view may point into `summary`,
// so it must not outlive it.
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
  // The last two digits decide first, because 11 to 13 take "th" whatever their last digit: 112
  // gives 12 and so "112th", while 121 gives 21, then 1, and so "121st".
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

// Precondition: summary.required is set, as it is dereferenced unchecked. append_pr_summary_line
// tests that before calling.
std::string required_word(const Summary& summary) {
  if (*summary.required == k_required_unknown) {
    return "unknown";
  }
  return *summary.required;
}

// The view points into `text` or `fallback`, so both must live until it is used; here it is
// appended at once.
std::string_view text_or(const std::optional<std::string>& text, std::string_view fallback) {
  return text ? std::string_view(*text) : fallback;
}

} // namespace

std::string queue_words(const MergeQueueEntry& entry) {
  std::string words = entry.position ? "queued " + ordinal(*entry.position) : std::string("queued");
  // The estimate is in seconds and is rounded up to whole minutes: 60 gives 119 / 60 = 1, 61 gives
  // 120 / 60 = 2, and 0 stays 0. A negative estimate is left out.
  if (entry.estimated && *entry.estimated >= 0) {
    words += fmt::format(", about {} min", (*entry.estimated + 59) / 60);
  }
  // QUEUED would only repeat the word "queued", so just the other states are added in brackets.
  if (entry.state && *entry.state != "QUEUED") {
    words += fmt::format(" ({})", *entry.state);
  }
  return words;
}

// Detail lines come first, in the order of `failing`, then one re-run line per distinct workflow
// run. The result is empty when none of the checks looked at has details or a run id.
std::vector<std::string> failure_details(const std::vector<Failing>& failing) {
  std::vector<std::string> lines;
  std::vector<std::int64_t> runs;
  for (std::size_t i = 0; i < failing.size() && i < k_failing_named; ++i) {
    const Failing& f = failing[i];
    // Several checks can share one run, and re-running its failed jobs covers them together, so
    // each id is kept once. This comes before the `continue` below so that a check without details
    // still gets its re-run line.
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
    // A summary equal to the title is dropped, so the line does not say the same thing twice.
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
  // A current queue entry takes precedence; an earlier removal is mentioned only while the PR is
  // open and not queued again.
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

// An unset optional compares unequal to a text, so a missing state, review or checks value makes
// this false. merge_state is tested before it is dereferenced, and an empty merge_states list can
// never be met.
bool done(const Summary& summary, const std::vector<std::string>& merge_states) {
  return summary.state == "OPEN" && !summary.draft && summary.review == "APPROVED" && summary.approved_head &&
         summary.checks == "SUCCESS" && summary.merge_state &&
         std::find(merge_states.begin(), merge_states.end(), *summary.merge_state) != merge_states.end();
}

// Base texts that are unset appear as null, whereas required, merge_queue and left_merge_queue are
// left out altogether. A member added here also belongs in append_pr_json at its sorted place, and
// a new text in texts_valid.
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
      // The test is on presence, not on the value: a check known not to be required gets `false`,
      // and one of unknown standing gets no member.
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

namespace {

// Whether every text of the record is valid UTF-8: the direct writer writes
// texts as they are, as the document library does valid ones (the record
// readers accept no other).
bool texts_valid(const PrRecord& record) {
  const Summary& s = record.summary;
  const auto valid = [](const std::optional<std::string>& text) { return !text || is_valid_utf8(*text); };
  if (!is_valid_utf8(record.ref) || !is_valid_utf8(s.head) || !valid(s.state) || !valid(s.checks) || !valid(s.review) ||
      !valid(s.mergeable) || !valid(s.merge_state) || !valid(s.base) || !valid(s.title) || !valid(s.url) ||
      !valid(s.required) || !valid(s.left_merge_queue)) {
    return false;
  }
  if (s.merge_queue && (!valid(s.merge_queue->state) || !valid(s.merge_queue->enqueued_at))) {
    return false;
  }
  for (const std::string& review : s.reviews) {
    if (!is_valid_utf8(review)) {
      return false;
    }
  }
  for (const Failing& f : record.failing) {
    if (!is_valid_utf8(f.name) || !valid(f.conclusion) || !valid(f.url) || !valid(f.title) || !valid(f.summary)) {
      return false;
    }
    for (const Annotation& a : f.annotations) {
      if (!is_valid_utf8(a.level) || !is_valid_utf8(a.where) || !is_valid_utf8(a.message)) {
        return false;
      }
    }
  }
  return true;
}

// `"name":` after a comma unless it is the object's first member.
void member(std::string& out, std::string_view name, bool& first) {
  if (!first) {
    out.push_back(',');
  }
  first = false;
  append_json_string(out, name);
  out.push_back(':');
}

void text_or_null(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

void number_or_null(std::string& out, const std::optional<std::int64_t>& number) {
  if (number) {
    fmt::format_to(std::back_inserter(out), "{}", *number);
  } else {
    out += "null";
  }
}

void boolean(std::string& out, bool value) { out += value ? "true" : "false"; }

// Mirrors the entry pr_json builds, with the names in ascending order: "required", "rerun",
// "run_id". The commas depend on each member going through member().
void failing_entry(std::string& out, const Failing& f) {
  bool first = true;
  out.push_back('{');
  if (!f.annotations.empty()) {
    member(out, "annotations", first);
    out.push_back('[');
    for (std::size_t i = 0; i < f.annotations.size(); ++i) {
      const Annotation& a = f.annotations[i];
      out += i == 0 ? "{" : ",{";
      bool inner = true;
      member(out, "level", inner);
      append_json_string(out, a.level);
      member(out, "message", inner);
      append_json_string(out, a.message);
      member(out, "where", inner);
      append_json_string(out, a.where);
      out.push_back('}');
    }
    out.push_back(']');
  }
  member(out, "conclusion", first);
  text_or_null(out, f.conclusion);
  member(out, "name", first);
  append_json_string(out, f.name);
  if (f.required) {
    member(out, "required", first);
    boolean(out, *f.required);
  }
  if (f.run_id) {
    member(out, "rerun", first);
    append_json_string(out, fmt::format("gh run rerun {} --failed", *f.run_id));
    member(out, "run_id", first);
    number_or_null(out, f.run_id);
  }
  if (f.summary) {
    member(out, "summary", first);
    append_json_string(out, *f.summary);
  }
  if (f.title) {
    member(out, "title", first);
    append_json_string(out, *f.title);
  }
  member(out, "url", first);
  text_or_null(out, f.url);
  out.push_back('}');
}

} // namespace

// The members in the document's order: ascending bytes of their names.
void append_pr_json(std::string& out, const PrRecord& record, bool with_fetched_at) {
  // Checked before anything is written, so the fallback never follows half an object in `out`.
  if (!texts_valid(record)) {
    out += to_compact(pr_json(record, with_fetched_at));
    return;
  }
  const Summary& s = record.summary;
  bool first = true;
  out.push_back('{');
  member(out, "approved_head", first);
  boolean(out, s.approved_head);
  member(out, "base", first);
  text_or_null(out, s.base);
  member(out, "checks", first);
  text_or_null(out, s.checks);
  member(out, "draft", first);
  boolean(out, s.draft);
  member(out, "failing", first);
  out.push_back('[');
  for (std::size_t i = 0; i < record.failing.size(); ++i) {
    if (i > 0) {
      out.push_back(',');
    }
    failing_entry(out, record.failing[i]);
  }
  out.push_back(']');
  if (with_fetched_at) {
    member(out, "fetched_at", first);
    number_or_null(out, record.fetched_at);
  }
  member(out, "head", first);
  append_json_string(out, s.head);
  if (s.left_merge_queue) {
    member(out, "left_merge_queue", first);
    append_json_string(out, *s.left_merge_queue);
  }
  if (s.merge_queue) {
    const MergeQueueEntry& q = *s.merge_queue;
    member(out, "merge_queue", first);
    bool inner = true;
    out.push_back('{');
    member(out, "enqueued_at", inner);
    text_or_null(out, q.enqueued_at);
    member(out, "estimated", inner);
    number_or_null(out, q.estimated);
    member(out, "position", inner);
    number_or_null(out, q.position);
    member(out, "state", inner);
    text_or_null(out, q.state);
    out.push_back('}');
  }
  // In byte order '_' (0x5F) comes before 'a' (0x61), which puts "merge_queue" and "merge_state"
  // ahead of "mergeable".
  member(out, "merge_state", first);
  text_or_null(out, s.merge_state);
  member(out, "mergeable", first);
  text_or_null(out, s.mergeable);
  member(out, "ref", first);
  append_json_string(out, record.ref);
  if (s.required) {
    member(out, "required", first);
    append_json_string(out, *s.required);
  }
  // "review" is a prefix of "reviews" and so sorts before it; both follow "required", since 'q'
  // precedes 'v'.
  member(out, "review", first);
  text_or_null(out, s.review);
  member(out, "reviews", first);
  out.push_back('[');
  for (std::size_t i = 0; i < s.reviews.size(); ++i) {
    if (i > 0) {
      out.push_back(',');
    }
    append_json_string(out, s.reviews[i]);
  }
  out.push_back(']');
  member(out, "state", first);
  text_or_null(out, s.state);
  member(out, "title", first);
  text_or_null(out, s.title);
  member(out, "url", first);
  text_or_null(out, s.url);
  out.push_back('}');
}

} // namespace vantle
