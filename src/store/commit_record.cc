#include "store/commit_record.h"

#include <algorithm>

#include "store/json_file.h"
#include "store/paths.h"
#include "store/record_fields.h"

namespace vantle {
namespace {

// --- writing ---

OrderedJson run_json(const Run& run) {
  OrderedJson out = OrderedJson::object();
  out["name"] = run.name;
  out["event"] = text_or_null(run.event);
  out["status"] = text_or_null(run.status);
  out["conclusion"] = text_or_null(run.conclusion);
  out["url"] = text_or_null(run.url);
  out["not_started"] = run.not_started;
  return out;
}

OrderedJson status_json(const CommitStatus& status) {
  OrderedJson out = OrderedJson::object();
  out["name"] = text_or_null(status.name);
  out["state"] = text_or_null(status.state);
  out["url"] = text_or_null(status.url);
  return out;
}

OrderedJson env_json(const Env& env) {
  OrderedJson out = OrderedJson::object();
  out["mine"] = OrderedJson::array();
  for (const auto& [state, run] : env.mine) {
    out["mine"].push_back(OrderedJson::array({OrderedJson(state), text_or_null(run)}));
  }
  out["successes"] = OrderedJson::array();
  for (const Success& s : env.successes) {
    OrderedJson success = OrderedJson::object();
    success["sha"] = text_or_null(s.sha);
    success["at"] = text_or_null(s.at);
    success["run"] = text_or_null(s.run);
    out["successes"].push_back(std::move(success));
  }
  out["this"] = text_or_null(env.this_state);
  if (env.last_success) {
    OrderedJson last = OrderedJson::object();
    last["sha"] = text_or_null(env.last_success->sha);
    last["at"] = text_or_null(env.last_success->at);
    out["last_success"] = std::move(last);
  } else {
    out["last_success"] = nullptr;
  }
  out["deploying"] = env.deploying;
  if (env.live) {
    out["live"] = *env.live;
  }
  return out;
}

// --- reading ---

std::optional<Run> read_run(const Json& value) {
  RecordFields fields(value);
  Run run;
  run.name = fields.text("name");
  run.event = fields.optional_text("event");
  run.status = fields.optional_text("status");
  run.conclusion = fields.optional_text("conclusion");
  run.url = fields.optional_text("url");
  run.not_started = fields.flag("not_started");
  return fields.ok() ? std::optional<Run>(std::move(run)) : std::nullopt;
}

std::optional<CommitStatus> read_status(const Json& value) {
  RecordFields fields(value);
  CommitStatus status;
  status.name = fields.optional_text("name");
  status.state = fields.optional_text("state");
  status.url = fields.optional_text("url");
  return fields.ok() ? std::optional<CommitStatus>(std::move(status)) : std::nullopt;
}

using Deployment = std::pair<std::string, std::optional<std::string>>;

// Exactly [state, run id or null].
std::optional<Deployment> read_mine(const Json& value) {
  if (!value.is_array() || value.size() != 2 || !value[0].is_string()) {
    return std::nullopt;
  }
  if (value[1].is_null()) {
    return Deployment{value[0].get<std::string>(), std::nullopt};
  }
  if (!value[1].is_string()) {
    return std::nullopt;
  }
  return Deployment{value[0].get<std::string>(), value[1].get<std::string>()};
}

std::optional<Success> read_success(const Json& value) {
  RecordFields fields(value);
  Success s;
  s.sha = fields.optional_text("sha");
  s.at = fields.optional_text("at");
  s.run = fields.optional_text("run");
  return fields.ok() ? std::optional<Success>(std::move(s)) : std::nullopt;
}

std::optional<Env> read_env(const Json& value) {
  RecordFields fields(value);
  Env env;
  env.mine = fields.list<Deployment>("mine", read_mine);
  env.successes = fields.list<Success>("successes", read_success);
  env.this_state = fields.optional_text("this");
  if (const Json* last = fields.object("last_success", true)) {
    RecordFields last_fields(*last);
    env.last_success = LastSuccess{last_fields.optional_text("sha"), last_fields.optional_text("at")};
    if (!last_fields.ok()) {
      return std::nullopt;
    }
  }
  env.deploying = fields.flag("deploying");
  env.live = fields.optional_flag("live");
  return fields.ok() ? std::optional<Env>(std::move(env)) : std::nullopt;
}

bool read_envs(const Json* envs, std::map<std::string, Env>& out) {
  if (envs == nullptr) {
    return true;
  }
  for (const auto& [name, value] : envs->items()) {
    std::optional<Env> env = read_env(value);
    if (!env) {
      return false;
    }
    out[name] = std::move(*env);
  }
  return true;
}

std::optional<CommitSummary> read_summary(const Json& value) {
  RecordFields fields(value);
  CommitSummary s;
  s.oid = fields.text("oid");
  s.committed = fields.optional_text("committed");
  s.runs = fields.list<Run>("runs", read_run);
  s.statuses = fields.list<CommitStatus>("statuses", read_status);
  if (!read_envs(fields.object("envs"), s.envs)) {
    return std::nullopt;
  }
  s.truncated = fields.flag("truncated");
  return fields.ok() ? std::optional<CommitSummary>(std::move(s)) : std::nullopt;
}

bool read_contains(const Json* contains, std::map<std::string, bool>& out) {
  if (contains == nullptr) {
    return true;
  }
  for (const auto& [sha, value] : contains->items()) {
    if (!value.is_boolean()) {
      return false;
    }
    out[sha] = value.get<bool>();
  }
  return true;
}

// Only the two maps may repeat a key (the later one wins); a repeated field
// anywhere else, even inside one map entry, makes the record unusable.
bool map_may_repeat(const std::vector<std::string>& path) {
  static const std::vector<std::string> k_envs = {"summary", "envs"};
  static const std::vector<std::string> k_contains = {"contains"};
  return path == k_envs || path == k_contains;
}

} // namespace

OrderedJson commit_summary_json(const CommitSummary& summary) {
  OrderedJson out = OrderedJson::object();
  out["oid"] = summary.oid;
  out["committed"] = text_or_null(summary.committed);
  out["runs"] = OrderedJson::array();
  for (const Run& run : summary.runs) {
    out["runs"].push_back(run_json(run));
  }
  out["statuses"] = OrderedJson::array();
  for (const CommitStatus& status : summary.statuses) {
    out["statuses"].push_back(status_json(status));
  }
  out["envs"] = OrderedJson::object();
  for (const auto& [name, env] : summary.envs) {
    out["envs"][name] = env_json(env);
  }
  out["truncated"] = summary.truncated;
  return out;
}

OrderedJson commit_record_json(const CommitRecord& record) {
  OrderedJson out = OrderedJson::object();
  out["ref"] = record.ref;
  out["fetched_at"] = record.fetched_at;
  if (record.missing) {
    out["missing"] = true;
  }
  if (record.refused) {
    out["refused"] = refusal_json(*record.refused);
  }
  if (record.summary) {
    out["summary"] = commit_summary_json(*record.summary);
  }
  out["contains"] = OrderedJson::object();
  for (const auto& [sha, contained] : record.contains) {
    out["contains"][sha] = contained;
  }
  return out;
}

std::int64_t last_read_at(const CommitRecord& record) {
  return record.refused ? std::max(record.fetched_at, record.refused->at) : record.fetched_at;
}

Status write_commit_record(const CommitRef& ref, const CommitRecord& record) {
  return write_json_atomic(commit_record_path(ref), commit_record_json(record));
}

std::optional<CommitRecord> parse_commit_record(std::string_view text) {
  std::optional<Json> doc = parse_json_strict(text, map_may_repeat);
  if (!doc) {
    return std::nullopt;
  }
  RecordFields fields(*doc);
  CommitRecord record;
  record.ref = fields.text("ref");
  record.fetched_at = fields.time("fetched_at").value_or(0);
  record.missing = fields.flag("missing");
  record.refused = read_refusal(fields);
  if (const Json* summary = fields.object("summary", true)) {
    record.summary = read_summary(*summary);
    if (!record.summary) {
      return std::nullopt;
    }
  }
  if (!read_contains(fields.object("contains"), record.contains) || !fields.ok()) {
    return std::nullopt;
  }
  return record;
}

std::optional<CommitRecord> load_commit_record(const CommitRef& ref) {
  std::optional<std::string> text = read_file_text(commit_record_path(ref));
  if (!text) {
    return std::nullopt;
  }
  return parse_commit_record(*text);
}

} // namespace vantle
