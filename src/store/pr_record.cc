#include "store/pr_record.h"

#include <algorithm>

#include <dirent.h>

#include "store/json_file.h"
#include "store/paths.h"
#include "store/pr_record_reader.h"
#include "store/record_fields.h"

namespace vantle {
namespace {

template <class T> OrderedJson value_or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

OrderedJson merge_queue_json(const MergeQueueEntry& entry) {
  OrderedJson out = OrderedJson::object();
  out["state"] = text_or_null(entry.state);
  out["position"] = value_or_null(entry.position);
  out["estimated"] = value_or_null(entry.estimated);
  out["enqueued_at"] = text_or_null(entry.enqueued_at);
  return out;
}

std::optional<MergeQueueEntry> read_merge_queue(const Json& value) {
  RecordFields fields(value);
  MergeQueueEntry entry;
  entry.state = fields.optional_text("state");
  entry.position = fields.time("position");
  entry.estimated = fields.time("estimated");
  entry.enqueued_at = fields.optional_text("enqueued_at");
  return fields.ok() ? std::optional<MergeQueueEntry>(std::move(entry)) : std::nullopt;
}

std::optional<Annotation> read_annotation(const Json& value) {
  RecordFields fields(value);
  Annotation a;
  a.level = fields.text("level");
  a.where = fields.text("where");
  a.message = fields.text("message");
  return fields.ok() ? std::optional<Annotation>(std::move(a)) : std::nullopt;
}

OrderedJson summary_json(const Summary& s) {
  OrderedJson out = OrderedJson::object();
  out["state"] = text_or_null(s.state);
  out["draft"] = s.draft;
  out["checks"] = text_or_null(s.checks);
  out["review"] = text_or_null(s.review);
  out["approved_head"] = s.approved_head;
  out["mergeable"] = text_or_null(s.mergeable);
  out["merge_state"] = text_or_null(s.merge_state);
  out["head"] = s.head;
  out["base"] = text_or_null(s.base);
  out["reviews"] = OrderedJson::array();
  for (const std::string& review : s.reviews) {
    out["reviews"].push_back(review);
  }
  out["title"] = text_or_null(s.title);
  out["url"] = text_or_null(s.url);
  if (s.required) {
    out["required"] = *s.required;
  }
  if (s.merge_queue) {
    out["merge_queue"] = merge_queue_json(*s.merge_queue);
  }
  if (s.left_merge_queue) {
    out["left_merge_queue"] = *s.left_merge_queue;
  }
  return out;
}

OrderedJson failing_json(const Failing& f) {
  OrderedJson out = OrderedJson::object();
  out["name"] = f.name;
  out["conclusion"] = text_or_null(f.conclusion);
  out["url"] = text_or_null(f.url);
  if (f.required) {
    out["required"] = *f.required;
  }
  if (f.title) {
    out["title"] = *f.title;
  }
  if (f.summary) {
    out["summary"] = *f.summary;
  }
  if (!f.annotations.empty()) {
    out["annotations"] = OrderedJson::array();
    for (const Annotation& a : f.annotations) {
      out["annotations"].push_back(OrderedJson{{"level", a.level}, {"where", a.where}, {"message", a.message}});
    }
  }
  if (f.run_id) {
    out["run_id"] = *f.run_id;
  }
  return out;
}

std::optional<Failing> read_failing(const Json& value) {
  RecordFields fields(value);
  Failing f;
  f.name = fields.text("name");
  f.conclusion = fields.optional_text("conclusion");
  f.url = fields.optional_text("url");
  f.required = fields.optional_flag("required");
  f.title = fields.optional_text("title");
  f.summary = fields.optional_text("summary");
  f.annotations = fields.list<Annotation>("annotations", read_annotation);
  f.run_id = fields.time("run_id");
  return fields.ok() ? std::optional<Failing>(std::move(f)) : std::nullopt;
}

std::optional<Summary> read_summary(const Json& value) {
  RecordFields fields(value);
  Summary s;
  s.state = fields.optional_text("state");
  s.draft = fields.flag("draft");
  s.checks = fields.optional_text("checks");
  s.review = fields.optional_text("review");
  s.approved_head = fields.flag("approved_head");
  s.mergeable = fields.optional_text("mergeable");
  s.merge_state = fields.optional_text("merge_state");
  s.head = fields.text("head");
  s.base = fields.optional_text("base");
  s.reviews = fields.list<std::string>("reviews", json_text);
  s.title = fields.optional_text("title");
  s.url = fields.optional_text("url");
  s.required = fields.optional_text("required");
  if (const Json* queue = fields.object("merge_queue", true); queue != nullptr && !queue->is_null()) {
    s.merge_queue = read_merge_queue(*queue);
    if (!s.merge_queue) {
      fields.reject();
    }
  }
  s.left_merge_queue = fields.optional_text("left_merge_queue");
  return fields.ok() ? std::optional<Summary>(std::move(s)) : std::nullopt;
}

} // namespace

OrderedJson pr_record_json(const PrRecord& record) {
  OrderedJson out = OrderedJson::object();
  out["ref"] = record.ref;
  out["fetched_at"] = record.fetched_at;
  if (record.missing) {
    out["missing"] = true;
  }
  if (record.refused) {
    out["refused"] = refusal_json(*record.refused);
  }
  if (record.has_summary) {
    out["summary"] = summary_json(record.summary);
    out["failing"] = OrderedJson::array();
    for (const Failing& f : record.failing) {
      out["failing"].push_back(failing_json(f));
    }
  }
  if (record.closed_seen_at) {
    out["closed_seen_at"] = *record.closed_seen_at;
  }
  return out;
}

std::int64_t last_read_at(const PrRecord& record) {
  return record.refused ? std::max(record.fetched_at, record.refused->at) : record.fetched_at;
}

Status write_pr_record(const PrRef& ref, const PrRecord& record) {
  return write_pr_record(pr_record_path(ref), record);
}

Status write_pr_record(const std::filesystem::path& path, const PrRecord& record) {
  return write_json_atomic(path, pr_record_json(record));
}

std::optional<PrRecord> parse_pr_record(std::string_view text) { return read_pr_record_text(text); }

std::optional<PrRecord> parse_pr_record_document(std::string_view text) {
  // Without a policy every repeated member name, at any depth, is refused.
  std::optional<Json> doc = parse_json_strict(text);
  if (!doc) {
    return std::nullopt;
  }
  RecordFields fields(*doc);
  PrRecord record;
  record.ref = fields.text("ref");
  record.fetched_at = fields.time("fetched_at").value_or(0);
  record.missing = fields.flag("missing");
  record.refused = read_refusal(fields);
  // A refusal alone has no summary; a file that also holds the failing
  // checks keeps them, and is written back with both.
  record.has_summary = doc->contains("summary") || doc->contains("failing") || !record.refused;
  if (const Json* summary = fields.object("summary")) {
    std::optional<Summary> s = read_summary(*summary);
    if (!s) {
      return std::nullopt;
    }
    record.summary = std::move(*s);
  }
  record.failing = fields.list<Failing>("failing", read_failing);
  record.closed_seen_at = fields.time("closed_seen_at");
  if (!fields.ok()) {
    return std::nullopt;
  }
  return record;
}

std::optional<PrRecord> load_pr_record(const std::filesystem::path& path) {
  std::optional<std::string> text = read_file_text(path);
  if (!text) {
    return std::nullopt;
  }
  return parse_pr_record(*text);
}

namespace {

// The walk of the PR directory behind load_all_pr_records and
// for_each_pr_record: `start(count)` hears how many "*.json" entries there
// are; each record is read into `slot()` and `done(kept)` says whether it
// was read and has a ref.
template <class Start, class Slot, class Done>
void walk_pr_records(bool sorted, Start&& start, Slot&& slot, Done&& done,
                     const std::function<void(const std::string&)>& on_problem) {
  const std::filesystem::path prs = state_home() / "prs";
  DIR* dir = ::opendir(prs.c_str());
  if (dir == nullptr) {
    return;
  }
  // The names of the "*.json" entries (an extension is a final "." that is
  // not the name's first character), each ended by a NUL in one buffer, with
  // whether readdir saw a regular file: a few pages for thousands of names.
  struct Entry {
    std::size_t name = 0; // where the name begins in `names`
    bool regular = false;
  };
  std::string names;
  std::vector<Entry> entries;
  names.reserve(16 * 1024);
  entries.reserve(1024);
  for (const dirent* e = ::readdir(dir); e != nullptr; e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "json") {
      entries.push_back({names.size(), e->d_type == DT_REG});
      names += name;
      names.push_back('\0');
    }
  }
  const auto name_of = [&](const Entry& entry) { return names.c_str() + entry.name; };
  if (sorted) {
    // Names in a directory are distinct: the name alone orders them.
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
      return std::string_view(name_of(a)) < std::string_view(name_of(b));
    });
  }
  start(entries.size());
  std::string text;
  for (const Entry& entry : entries) {
    const char* const name = name_of(entry);
    if (entry.regular && read_regular_entry(::dirfd(dir), name, k_max_state_file_bytes, text)) {
      PrRecord& record = slot();
      done(read_pr_record_text(text, record) && !record.ref.empty());
      continue;
    }
    // A link, an entry readdir did not type, or one that failed the fast
    // read: the general read, which also says why.
    const std::filesystem::path path = prs / name;
    std::optional<PrRecord> record = load_pr_record(path);
    if (!record && on_problem) {
      if (const std::optional<std::string> problem = state_file_problem(path)) {
        on_problem(*problem);
      }
    }
    if (record && !record->ref.empty()) {
      slot() = std::move(*record);
      done(true);
    }
  }
  ::closedir(dir);
}

} // namespace

std::vector<PrRecord> load_all_pr_records(const std::function<void(const std::string&)>& on_problem) {
  std::vector<PrRecord> records;
  // Each record is read in its place in the list: a record is large to move.
  walk_pr_records(
      true, [&](std::size_t count) { records.reserve(count); }, [&]() -> PrRecord& { return records.emplace_back(); },
      [&](bool kept) {
        if (!kept) {
          records.pop_back();
        }
      },
      on_problem);
  return records;
}

void for_each_pr_record(const std::function<void(const PrRecord&)>& visit,
                        const std::function<void(const std::string&)>& on_problem,
                        const std::function<void(std::size_t)>& on_count) {
  // One record, read over and over: its memory is reused.
  PrRecord record;
  walk_pr_records(
      false,
      [&](std::size_t count) {
        if (on_count) {
          on_count(count);
        }
      },
      [&]() -> PrRecord& { return record; },
      [&](bool kept) {
        if (kept) {
          visit(record);
        }
      },
      on_problem);
}

} // namespace vantle
