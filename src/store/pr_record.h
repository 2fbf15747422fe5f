// The PR record file: prs/<owner>__<name>__<number>.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/record_fields.h"
#include "store/ref_types.h"
#include "util/json.h"
#include "util/result.h"

namespace vantle {

// One annotation of a failing check run: its level ("FAILURE"), where
// ("path:line", or the path alone) and its message, each cut and
// terminal-safe.
struct Annotation {
  std::string level;
  std::string where;
  std::string message;

  bool operator==(const Annotation&) const = default;
};

// One failing check of a PR's head.
struct Failing {
  std::string name;
  std::optional<std::string> conclusion;
  std::optional<std::string> url;
  // What the failing checks query tells of a check run (absent, or empty,
  // when it was not read): whether the base branch requires it, its title,
  // the first line of its summary, up to 3 annotations and the id of the
  // workflow run behind it. Written only when present.
  std::optional<bool> required = {};
  std::optional<std::string> title = {};
  std::optional<std::string> summary = {};
  std::vector<Annotation> annotations = {};
  std::optional<std::int64_t> run_id = {};

  bool operator==(const Failing&) const = default;
};

// The PR's entry in its base branch's merge queue.
struct MergeQueueEntry {
  std::optional<std::string> state; // AWAITING_CHECKS, LOCKED, MERGEABLE, QUEUED, UNMERGEABLE
  std::optional<std::int64_t> position;
  std::optional<std::int64_t> estimated; // seconds until it should be merged
  std::optional<std::string> enqueued_at;

  bool operator==(const MergeQueueEntry&) const = default;
};

// The verdicts of the required checks kept in `Summary::required`.
inline constexpr std::string_view k_required_unknown = "UNKNOWN"; // the server cannot tell
inline constexpr std::string_view k_required_none = "NONE";       // the base branch requires none

// A PR's state as last read from GitHub.
struct Summary {
  std::optional<std::string> state;
  bool draft = false;
  std::optional<std::string> checks;
  std::optional<std::string> review;
  bool approved_head = false;
  std::optional<std::string> mergeable;
  std::optional<std::string> merge_state;
  std::string head; // first 10 characters of the head sha; empty when unknown
  std::optional<std::string> base;
  std::vector<std::string> reviews; // "{login}:{state}@{submittedAt}", sorted
  std::optional<std::string> title;
  std::optional<std::string> url;
  // The verdict of the checks the base branch requires: "SUCCESS",
  // "FAILURE", "PENDING", "NONE" (none required) or "UNKNOWN" (the server
  // has no such field); absent when not read (a green rollup needs none).
  std::optional<std::string> required = {};
  // The merge queue entry while the PR is queued.
  std::optional<MergeQueueEntry> merge_queue = {};
  // The entry's last state when the PR left the queue unmerged; cleared by a
  // new head or a new entry.
  std::optional<std::string> left_merge_queue = {};

  bool operator==(const Summary&) const = default;
};

struct PrRecord {
  std::string ref; // "{owner}/{name}#{number}"
  std::int64_t fetched_at = 0;
  Summary summary;
  std::vector<Failing> failing;
  std::optional<std::int64_t> closed_seen_at;
  // GitHub answered that it has no such PR (or none we may see); written
  // right after fetched_at, and only when true.
  bool missing = false;
  // Why GitHub refused to answer for the PR when last asked; written after
  // `missing`, only when present. The rest of the record is the last answer.
  std::optional<Refusal> refused = {};
  // False for the record of a PR GitHub refused before it ever answered for
  // it: written without `summary` and `failing`, and read so when the file
  // has `refused` and no `summary`.
  bool has_summary = true;

  // A record that holds no answer of GitHub at all, only its refusal: no
  // summary to show, compare or wait on.
  bool refused_only() const { return refused && !has_summary; }

  bool operator==(const PrRecord&) const = default;
};

// The record as written: members in declared order, optional texts as null,
// `missing` only when true, `refused` only when present, summary and failing
// only with a summary, closed_seen_at left out when absent.
OrderedJson pr_record_json(const PrRecord& record);

// When the daemon last asked GitHub for the PR: fetched_at, or the time of
// a later refusal.
std::int64_t last_read_at(const PrRecord& record);

// Writes the record atomically to pr_record_path(ref), or to `path`.
Status write_pr_record(const PrRef& ref, const PrRecord& record);
Status write_pr_record(const std::filesystem::path& path, const PrRecord& record);

// Reads a record text by the strict rules (strict texts and booleans, lenient
// times, repeated member names make it absent, unknown members ignored),
// filling the record directly (store/pr_record_reader.h).
std::optional<PrRecord> parse_pr_record(std::string_view text);

// The same rules through a whole JSON document and typed fields: the
// reference the direct reader is checked against.
std::optional<PrRecord> parse_pr_record_document(std::string_view text);

// The record at `path`, absent when missing, unreadable or failing the rules.
std::optional<PrRecord> load_pr_record(const std::filesystem::path& path);

// Every readable record of list_pr_record_files(), in path order, skipping
// records whose ref is empty. `on_problem`, when given, hears why each file
// that exists could not be read at all ("cannot read {path}: {reason}");
// content that fails the rules is skipped silently.
std::vector<PrRecord> load_all_pr_records(const std::function<void(const std::string&)>& on_problem = {});

// The same records, each handed to `visit` as it is read (valid during the
// call only) instead of kept: a listing holds one at a time. In the
// directory's order, not sorted: a listing puts them in its own order.
// `on_count` first hears how many files there are to read, so that a
// listing can make room for them at once.
void for_each_pr_record(const std::function<void(const PrRecord&)>& visit,
                        const std::function<void(const std::string&)>& on_problem = {},
                        const std::function<void(std::size_t)>& on_count = {});

} // namespace vantle
