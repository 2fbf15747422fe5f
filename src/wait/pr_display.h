// How the commands show a PR record: the one-line summary, the readiness
// test and the JSON form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/pr_record.h"
#include "util/json.h"

namespace vantle {

// "{ref} {state} [draft] checks=.. [(required: ..)] review=.. merge=..
// [queued ..] head=.." and, when checks
// fail, "failing: " with the first six names. An "APPROVED" review that does
// not cover the current head is shown as stale.
std::string pr_summary_line(std::string_view ref, const Summary& summary, const std::vector<Failing>& failing);
// pr_summary_line appended to `out`.
void append_pr_summary_line(std::string& out, std::string_view ref, const Summary& summary,
                            const std::vector<Failing>& failing);

// "queued 3rd, about 12 min", with the entry's state when it is not QUEUED
// ("queued 1st (UNMERGEABLE)").
std::string queue_words(const MergeQueueEntry& entry);

// What to do after red, one text per line (no line feeds), terminal-safe:
// for each of the first six failing checks that has details, "  name:
// title - summary" and its annotations "    LEVEL path:line: message",
// then "  re-run: gh run rerun RUN_ID --failed" for each workflow run behind
// them. Empty when the daemon read no details.
std::vector<std::string> failure_details(const std::vector<Failing>& failing);

// True when the PR is open, not a draft, approved at its current head, green,
// and its merge state is one of `merge_states`; never true for an empty list.
bool done(const Summary& summary, const std::vector<std::string>& merge_states);

// The record as the commands print it: keys in ascending byte order, absent
// texts as null, `fetched_at` only when asked for.
Json pr_json(const PrRecord& record, bool with_fetched_at);

// to_compact(pr_json(record, with_fetched_at)) appended to `out`, written
// directly: building the document costs a listing of a thousand PRs most of
// its time.
void append_pr_json(std::string& out, const PrRecord& record, bool with_fetched_at);

} // namespace vantle
