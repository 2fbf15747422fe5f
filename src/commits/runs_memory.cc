#include "commits/runs_memory.h"

#include <mutex>

#include "store/json_file.h"
#include "store/paths.h"

namespace vantle {
namespace {} // namespace

RunsMemory parse_runs_memory(const Json& value) {
  RunsMemory memory;
  if (!value.is_object()) {
    return memory;
  }
  for (const auto& [key, entry] : value.items()) {
    if (!entry.is_array() || entry.size() != 3 || !entry[2].is_number()) {
      continue;
    }
    memory[key] = RememberedRun{json_text(entry[0]), json_text(entry[1]), entry[2].get<double>()};
  }
  return memory;
}

RunsMemory load_runs_memory() {
  // Only this daemon writes the file; a repeated key (hand-edited) keeps the
  // later entry rather than forgetting every run.
  const auto top_level = [](const std::vector<std::string>& path) { return path.empty(); };
  std::optional<Json> value = read_json_file(runs_path(), top_level);
  return value ? parse_runs_memory(*value) : RunsMemory{};
}

Json runs_memory_json(const RunsMemory& memory, double now, double max_age) {
  Json out = Json::object();
  for (const auto& [key, run] : memory) {
    if (now - run.read_at < max_age) {
      // Always a floating-point number, so the file shows "1700000000.0"
      // for a whole second.
      out[key] = Json::array({text_or_null(run.status), text_or_null(run.conclusion), Json(run.read_at)});
    }
  }
  return out;
}

Status write_runs_memory(const RunsMemory& memory, double now, double max_age) {
  // The commit polls of several hosts write from their own threads: what
  // another wrote since this one loaded the file is kept.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  RunsMemory merged = load_runs_memory();
  for (const auto& [key, run] : memory) {
    if (auto [it, added] = merged.try_emplace(key, run); !added && it->second.read_at < run.read_at) {
      it->second = run;
    }
  }
  return write_json_atomic(runs_path(), runs_memory_json(merged, now, max_age));
}

} // namespace vantle
