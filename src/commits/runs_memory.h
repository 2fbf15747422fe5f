// runs.json: what workflow_run answered for recently read Actions runs, so a
// finished run is not read again and again.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace vantle {

struct RememberedRun {
  std::optional<std::string> status;
  std::optional<std::string> conclusion;
  double read_at = 0; // Unix time, with the fraction, of the cycle that read it

  bool operator==(const RememberedRun&) const = default;
};

// How long an answer is remembered, in seconds.
inline constexpr double k_runs_memory_life = 3600;

// Key "{owner}/{name}#{run id}" (with "{host}/" in front off github.com) ->
// answer.
using RunsMemory = std::map<std::string, RememberedRun>;

// Reads a runs.json text. Entries that are not an array of exactly three
// elements with a number third are dropped; anything but an object gives an
// empty memory. Elements 0 and 1 that are not strings read as absent.
RunsMemory parse_runs_memory(const Json& value);

// runs.json from the state directory; missing or unreadable gives empty.
RunsMemory load_runs_memory();

// The written form: keys ascending, each [status or null, conclusion or
// null, time as a floating-point number] for the entries read less than
// `max_age` seconds before `now`.
Json runs_memory_json(const RunsMemory& memory, double now, double max_age);

// Writes runs_memory_json atomically to runs.json, merged with what the
// file holds now (of two reads of one run, the later wins).
Status write_runs_memory(const RunsMemory& memory, double now, double max_age);

} // namespace vantle
