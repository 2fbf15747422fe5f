// The commit record file: commits/<owner>__<name>__<sha>.json.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/record_fields.h"
#include "store/ref_types.h"
#include "util/json.h"
#include "util/result.h"

namespace vantle {

// One check suite of the commit.
struct Run {
  std::string name;
  std::optional<std::string> event;
  std::optional<std::string> status;
  std::optional<std::string> conclusion;
  std::optional<std::string> url;
  bool not_started = false;

  bool operator==(const Run&) const = default;
};

// One commit status context.
struct CommitStatus {
  std::optional<std::string> name;
  std::optional<std::string> state;
  std::optional<std::string> url;

  bool operator==(const CommitStatus&) const = default;
};

// A successful deployment in an environment, of any commit.
struct Success {
  std::optional<std::string> sha;
  std::optional<std::string> at;
  std::optional<std::string> run;

  bool operator==(const Success&) const = default;
};

struct LastSuccess {
  std::optional<std::string> sha;
  std::optional<std::string> at;

  bool operator==(const LastSuccess&) const = default;
};

// One deployment environment of the commit's repository.
struct Env {
  // This commit's own deployments: (deployment state, run id or absent).
  std::vector<std::pair<std::string, std::optional<std::string>>> mine;
  std::vector<Success> successes;
  std::optional<std::string> this_state; // written as "this"
  std::optional<LastSuccess> last_success;
  bool deploying = false;
  std::optional<bool> live; // absent: not known

  bool operator==(const Env&) const = default;
};

// The commit facts.
struct CommitSummary {
  std::string oid;
  std::optional<std::string> committed;
  std::vector<Run> runs;
  std::vector<CommitStatus> statuses;
  std::map<std::string, Env> envs;
  bool truncated = false;

  bool operator==(const CommitSummary&) const = default;
};

struct CommitRecord {
  std::string ref; // "{owner}/{name}@{sha}"
  std::int64_t fetched_at = 0;
  bool missing = false;
  std::optional<CommitSummary> summary;
  std::map<std::string, bool> contains;
  // Why GitHub refused to answer for the commit when last asked; written
  // after `missing`, only when present. The rest of the record is the last
  // answer, if there was one.
  std::optional<Refusal> refused = {};

  bool operator==(const CommitRecord&) const = default;
};

// The record as written: `missing` only when true, `refused` and `summary`
// only when present, `live` only when known, `contains` always.
OrderedJson commit_record_json(const CommitRecord& record);

// The facts alone, in the written form (the `summary` member).
OrderedJson commit_summary_json(const CommitSummary& summary);

// When the daemon last asked GitHub for the commit: fetched_at, or the time
// of a later refusal.
std::int64_t last_read_at(const CommitRecord& record);

// Writes the record atomically to commit_record_path(ref).
Status write_commit_record(const CommitRef& ref, const CommitRecord& record);

// Reads a record text by the strict rules; repeated names are allowed only in
// the `envs` and `contains` maps.
std::optional<CommitRecord> parse_commit_record(std::string_view text);

// The record of the commit, absent when missing, unreadable or invalid.
std::optional<CommitRecord> load_commit_record(const CommitRef& ref);

} // namespace vantle
