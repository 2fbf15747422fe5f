/*
 * Offers vantle's commands as MCP tools and runs the server for them on standard input and output.
 * A call's arguments are checked first. The short tools then run a command with its output caught
 * in memory, on a clock that rushes ahead once the call is cancelled or out of time, and turn what
 * was printed into the answer or the error text. A wait goes to the waiter instead, while a second
 * thread passes on the cancellation and keeps progress notifications coming. The front end between
 * the two threads guards its snapshot and notes with a lock.
 */
#include "agents/mcp_tools.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "store/json_file.h"
#include "wait/pr_display.h"
#include "wait/wait_request.h"

namespace vantle {
namespace {

// Catches what a command prints. Standard output carries the protocol's lines, so a command's own
// text must not get there.
class MemoryOutput final : public Output {
public:
  void write(std::string_view text) override { m_text.append(text); }
  std::string m_text;
};

// Standard input carries the client's messages, so a command that asks for input gets an empty
// text at once instead of reading them away.
class NoInput final : public Input {
public:
  std::optional<std::string> read_all() override { return std::string(); }
};

// The clock a command runs on inside a call. Until the call's budget is
// spent (or the call is cancelled) it is the real clock; after that every
// reading is 100 seconds later than the one before, so that every loop of
// the command reaches its deadline within a few steps and the command
// returns. A sleep wakes early when the call is cancelled.
class CallClock final : public Clock {
public:
  // The budget counts from here, on the real clock. With a budget of zero or less, time is already
  // over at the first reading.
  CallClock(Clock& real, double budget, const std::atomic<bool>* cancelled, std::function<void()> tick = {})
      : m_real(real), m_end(real.monotonic() + budget), m_cancelled(cancelled), m_tick(std::move(tick)) {}

  double now() override { return m_real.now() + jump(); }
  double monotonic() override { return m_real.monotonic() + jump(); }
  void sleep(double seconds) override {
    // A duration of zero or less, an infinite one or a NaN skips the loop; with an infinite one,
    // `left` would never come down to 0.
    if (seconds > 0 && std::isfinite(seconds)) {
      const double until = m_real.monotonic() + seconds;
      while (!over()) {
        const double left = until - m_real.monotonic();
        if (left <= 0) {
          break;
        }
        // Sleeps in slices of at most 0.1 seconds, so that a cancellation is noticed after about
        // one slice: 0.25 seconds are slept as 0.1, 0.1 and the rest.
        m_real.sleep(std::min(left, 0.1));
      }
    }
    if (m_tick && !over()) {
      m_tick();
    }
  }

private:
  // Asks the real clock, not the shifted one, so the jumps have no part in deciding when the
  // budget is spent.
  bool over() const { return (m_cancelled != nullptr && m_cancelled->load()) || m_real.monotonic() >= m_end; }
  // Both readings share the offset, so asking for one moves the other as well. A loop with 250
  // seconds to go is past its deadline at the third reading, after jumps of 100, 200 and 300. The
  // offset only grows.
  double jump() {
    if (over()) {
      m_offset += 100;
    }
    return m_offset;
  }

  Clock& m_real;
  double m_end;
  const std::atomic<bool>* m_cancelled;
  std::function<void()> m_tick;
  double m_offset = 0;
};

struct Captured {
  int status = 0;
  std::string out;
  std::string err;
};

// Folds the two ways a command can fail into one: an error becomes status 2 with its text on the
// caught standard error. Callers then need only the status and the two texts.
Captured run_command(const std::function<Result<int, std::string>(Io&)>& body, Clock& clock) {
  MemoryOutput out;
  MemoryOutput err;
  NoInput input;
  Io io{out, err, clock, input, nullptr};
  Captured captured;
  Result<int, std::string> result = body(io);
  if (result) {
    captured.status = *result;
  } else {
    captured.status = 2;
    err.write(fmt::format("vantle: {}\n", result.error()));
  }
  captured.out = std::move(out.m_text);
  captured.err = std::move(err.m_text);
  return captured;
}

std::string trimmed(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \n\r\t");
  if (begin == std::string_view::npos) {
    return {};
  }
  const std::size_t end = text.find_last_not_of(" \n\r\t");
  return std::string(text.substr(begin, end - begin + 1));
}

Json text_content(std::string text) { return Json::array({Json{{"type", "text"}, {"text", std::move(text)}}}); }

Json tool_error(std::string text) { return Json{{"content", text_content(std::move(text))}, {"isError", true}}; }

// Without an isError key the result counts as a success. The text goes along for clients whose
// revision knows no structuredContent.
Json tool_answer(Json structured, std::string text) {
  return Json{{"content", text_content(std::move(text))}, {"structuredContent", std::move(structured)}};
}

// The command's words for a failure: what it printed on standard error,
// else on standard output.
std::string failure_words(const Captured& captured) {
  // Also used when a command ended with status 0 but its output was not the JSON expected; the
  // words may then be that output itself. The last resort names the status, so the text is never
  // empty.
  std::string words = trimmed(captured.err);
  if (words.empty()) {
    words = trimmed(captured.out);
  }
  if (words.empty()) {
    words = fmt::format("vantle: the command ended with status {}", captured.status);
  }
  return words;
}

// An argument check; the message names the argument.
std::optional<std::string> text_argument(const Json& arguments, const char* name, bool required,
                                         std::optional<std::string>& value) {
  // A null counts as not given, and `value` then keeps what the caller put there. The returned
  // text is the complaint; nothing returned means that the argument is fine.
  const Json& given = json_at(arguments, {name});
  if (given.is_null()) {
    return required ? std::optional<std::string>(fmt::format("vantle: the argument '{}' is required", name))
                    : std::nullopt;
  }
  if (!given.is_string()) {
    return fmt::format("vantle: the argument '{}' must be a string", name);
  }
  value = given.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> flag_argument(const Json& arguments, const char* name, bool& value) {
  const Json& given = json_at(arguments, {name});
  if (given.is_null()) {
    return std::nullopt;
  }
  if (!given.is_boolean()) {
    return fmt::format("vantle: the argument '{}' must be true or false", name);
  }
  value = given.get<bool>();
  return std::nullopt;
}

// A closed object: a name that is not among the properties does not fit the schema. `required` is
// left out altogether when nothing is required.
Json object_schema(Json properties, const std::vector<std::string>& required = {}) {
  Json schema = {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  if (!required.empty()) {
    schema["required"] = required;
  }
  return schema;
}

const Json& nullable_text() {
  static const Json schema = {{"type", {"string", "null"}}};
  return schema;
}

// Open, unlike object_schema, and only `ref` is required, so a record with further fields, or
// without a review state, still fits.
Json pr_schema() {
  return Json{{"type", "object"},
              {"properties",
               {{"ref", {{"type", "string"}}},
                {"state", nullable_text()},
                {"checks", nullable_text()},
                {"review", nullable_text()},
                {"merge_state", nullable_text()},
                {"head", {{"type", "string"}}},
                {"draft", {{"type", "boolean"}}},
                {"failing", {{"type", "array"}}}}},
              {"required", {"ref"}}};
}

Json annotations(const char* title, bool read_only) {
  Json out = {{"title", title}, {"readOnlyHint", read_only}, {"openWorldHint", false}};
  // These two hints tell a client something only about a tool that changes state: here, that it
  // destroys nothing and that repeating a call does no more than the first one.
  if (!read_only) {
    out["destructiveHint"] = false;
    out["idempotentHint"] = true;
  }
  return out;
}

Json ref_property() {
  return Json{{"type", "string"},
              {"description", "a PR (URL, owner/repo#N) or a commit (owner/repo@sha, commit URL); a nickname or a bare "
                              "number is read as the command line reads it in the server's working directory"}};
}

class EngineWaiter final : public McpWaiter {
public:
  EngineWaiter(Clock& clock, ChangeWatchSource* changes) : m_clock(clock), m_changes(changes) {}

  // The engine gets the real clock, not a CallClock. A cancellation reaches it through `cancel`,
  // which WaitTimer sets from the call's flag.
  WaitAnswer wait(const WaitRequest& request, WaitFrontEnd& front, const WaitCancel& cancel) override {
    return start_wait(request, WaitEnv{m_clock, m_changes}, front, &cancel);
  }

private:
  Clock& m_clock;
  ChangeWatchSource* m_changes;
};

// The wait as an MCP call shows it: notifications/progress to a client that
// gave a progress token (after the engine's reads, at most every `every`
// seconds, and on a timer when the engine has not read for that long),
// notes and state file trouble kept for the answer's text.
class McpFrontEnd final : public WaitFrontEnd {
public:
  McpFrontEnd(McpCall& call, Clock& clock, double every, double total)
      : m_call(call), m_clock(clock), m_every(every), m_total(total), m_started(clock.monotonic()) {}

  void progress(const WaitSnapshot& snapshot) override {
    // The wait and the timer's thread both get here, so the snapshot, its time and the notes
    // change only under this lock.
    std::lock_guard lock(m_mutex);
    m_snapshot = snapshot;
    m_snapshot_at = m_clock.monotonic();
    send_due();
  }

  void note(std::string_view text) override {
    std::lock_guard lock(m_mutex);
    m_notes.push_back("note: " + std::string(text));
  }

  void file_trouble(const std::filesystem::path& path) override {
    // The file is looked at before the lock is taken, so the timer is not held up by it. The same
    // trouble can be reported again and again during a long wait; each text is kept once.
    if (std::optional<std::string> problem = state_file_problem(path)) {
      std::lock_guard lock(m_mutex);
      if (std::find(m_notes.begin(), m_notes.end(), *problem) == m_notes.end()) {
        m_notes.push_back(std::move(*problem));
      }
    }
  }

  // From the timer: the last snapshot again, its time brought up to now,
  // when nothing was sent for `every` seconds.
  void tick() {
    std::lock_guard lock(m_mutex);
    send_due();
  }

  // The answer's line with the notes and trouble seen on the way, each on a
  // line of its own after it.
  std::string text(const std::string& line) {
    std::lock_guard lock(m_mutex);
    std::string out = line;
    for (const std::string& note : m_notes) {
      out += "\n" + note;
    }
    return out;
  }

private:
  // The caller holds m_mutex, and it stays held while the notification goes out. Otherwise two
  // threads could send their values in the wrong order, and progress must grow.
  void send_due() {
    if (!m_call.wants_progress || !m_call.progress || !m_snapshot) {
      return;
    }
    const double now = m_clock.monotonic();
    // The first notification goes out as soon as there is a snapshot; the spacing applies from the
    // second on.
    if (m_sent && now - m_last_sent < m_every) {
      return;
    }
    WaitSnapshot snapshot = *m_snapshot;
    // Works on a copy, so that each tick counts from the engine's own reading. A snapshot with 30
    // seconds left and an age of 4, sent 12 seconds later, shows 18 left and an age of 16.
    const double since = std::max(now - m_snapshot_at, 0.0);
    snapshot.left = std::max(snapshot.left - since, 0.0);
    if (snapshot.age) {
      *snapshot.age += since;
    }
    // Seconds waited, whole, and strictly growing.
    const double value =
        m_sent ? std::max(std::floor(now - m_started), m_last_value + 1) : std::max(std::floor(now - m_started), 0.0);
    // If 5.2 seconds gave the value 5, a send at 5.9 would round down to 5 again and therefore
    // gives 6. These fields feed that comparison the next time, so they are set together with each
    // send.
    m_sent = true;
    m_last_sent = now;
    m_last_value = value;
    m_call.progress(value, m_total, still_waiting_line(snapshot));
  }

  McpCall& m_call;
  Clock& m_clock;
  const double m_every;
  const double m_total;
  const double m_started;
  std::mutex m_mutex;
  std::optional<WaitSnapshot> m_snapshot;
  double m_snapshot_at = 0;
  bool m_sent = false;
  double m_last_sent = 0;
  double m_last_value = 0;
  std::vector<std::string> m_notes;
};

// While a wait runs: passes the call's cancellation on to the engine, and
// gives the front end its timer.
class WaitTimer {
public:
  // The thread works on references to all three arguments, so they have to outlive the timer.
  WaitTimer(McpCall& call, WaitCancel& cancel, McpFrontEnd& front)
      : m_thread([this, &call, &cancel, &front] { run(call, cancel, front); }) {}
  WaitTimer(const WaitTimer&) = delete;
  WaitTimer& operator=(const WaitTimer&) = delete;
  // Setting the flag under the lock means that the loop either sees it before it waits or is woken
  // by the notify. After the join no tick can run, so the timer sends no progress once the wait is
  // over.
  ~WaitTimer() {
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }

private:
  void run(McpCall& call, WaitCancel& cancel, McpFrontEnd& front) {
    std::unique_lock lock(m_mutex);
    while (!m_done) {
      // A wake-up without cause does no harm: the flag is read right after it, and the round
      // merely comes early.
      m_wake.wait_for(lock, std::chrono::milliseconds(100));
      if (m_done) {
        break;
      }
      if (call.cancelled != nullptr && call.cancelled->load()) {
        cancel.cancel();
      }
      // tick takes the front end's lock and may write to the client, so this lock is let go
      // meanwhile and the destructor can set its flag without waiting for that.
      lock.unlock();
      front.tick();
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_done = false;
  std::thread m_thread; // last: started once the rest is in place
};

} // namespace

// `clock` and `changes` are not owned, so both must outlive the waiter.
std::unique_ptr<McpWaiter> engine_waiter(Clock& clock, ChangeWatchSource* changes) {
  return std::make_unique<EngineWaiter>(clock, changes);
}

VantleTools::VantleTools(const Config& config, Clock& clock, McpWaiter& waiter, McpCommands& commands,
                         McpToolSettings settings)
    : m_config(config), m_clock(clock), m_waiter(waiter), m_commands(commands), m_settings(settings) {}

Json VantleTools::tools() {
  // Built at the first call and copied out after that. The names must stay those that `call`
  // compares, and the properties those that the methods below read and return, since nothing else
  // ties the two together.
  static const Json all = [] {
    Json list = Json::array();
    list.push_back(
        {{"name", "state"},
         {"title", "State of a PR or commit"},
         {"description", "What the daemon last saw of one PR or commit (the record of `vantle state --json`), from "
                         "local files; registers it so the daemon keeps it fresh. With fresh, asks for a new poll "
                         "first. Never calls GitHub."},
         {"inputSchema", object_schema({{"ref", ref_property()},
                                        {"fresh", {{"type", "boolean"}, {"description", "ask the daemon for a poll"}}}},
                                       {"ref"})},
         {"outputSchema", {{"type", "object"}, {"properties", {{"ref", {{"type", "string"}}}}}, {"required", {"ref"}}}},
         {"annotations", annotations("State of a PR or commit", true)}});
    list.push_back(
        {{"name", "list"},
         {"title", "Tracked PRs"},
         {"description", "The PRs the daemon tracks (as `vantle list --json`): open ones, or with all also merged and "
                         "closed ones; with ready only those ready to merge."},
         {"inputSchema", object_schema({{"ready", {{"type", "boolean"}}}, {"all", {{"type", "boolean"}}}})},
         {"outputSchema", object_schema({{"prs", {{"type", "array"}, {"items", pr_schema()}}}}, {"prs"})},
         {"annotations", annotations("Tracked PRs", true)}});
    // Shared by watch and unwatch. The minimum of one item is what VantleTools::watch checks
    // again, because a client need not keep to the schema.
    const Json refs = {{"type", "array"}, {"items", ref_property()}, {"minItems", 1}};
    list.push_back({{"name", "watch"},
                    {"title", "Watch PRs"},
                    {"description", "Asks the daemon to track PRs its discovery search does not find (vantle watch)."},
                    {"inputSchema", object_schema({{"refs", refs}}, {"refs"})},
                    {"outputSchema",
                     object_schema({{"watching", {{"type", "array"}, {"items", {{"type", "string"}}}}}}, {"watching"})},
                    {"annotations", annotations("Watch PRs", false)}});
    list.push_back(
        {{"name", "unwatch"},
         {"title", "Unwatch PRs"},
         {"description", "Stops tracking PRs that watch added (vantle unwatch)."},
         {"inputSchema", object_schema({{"refs", refs}}, {"refs"})},
         {"outputSchema",
          object_schema({{"unwatched", {{"type", "array"}, {"items", {{"type", "string"}}}}}}, {"unwatched"})},
         {"annotations", annotations("Unwatch PRs", false)}});
    list.push_back(
        {{"name", "status"},
         {"title", "Daemon status"},
         {"description", "Whether the daemon is alive and polling, why it may be slow, the GitHub budget left and "
                         "how much is tracked (as `vantle status --json`)."},
         {"inputSchema", object_schema(Json::object())},
         {"outputSchema", {{"type", "object"}}},
         {"annotations", annotations("Daemon status", true)}});
    list.push_back(
        {{"name", "wait"},
         {"title", "Wait for a PR or commit"},
         {"description",
          "Waits until a PR or commit reaches one of the conditions (as `vantle wait --until`), without calling "
          "GitHub. PR conditions: done, green, required, checks, merged, closed, review, change; commit conditions: "
          "checks, "
          "green, deployed, change; several joined by commas, the first that holds or can no longer be reached "
          "decides. The call ends by itself before a client would cut it: outcome still_waiting gives the current "
          "state; call again, it costs nothing."},
         {"inputSchema",
          object_schema(
              {{"ref", ref_property()},
               {"until", {{"type", "string"}, {"description", "conditions, joined by commas"}}},
               {"timeout",
                {{"type", "number"},
                 {"minimum", 0},
                 {"description", "seconds; the server answers still_waiting at its own limit"}}},
               {"env",
                {{"type", "string"}, {"description", "commits, deployed: environment (default production), or any"}}},
               {"workflow",
                {{"type", "string"}, {"description", "commits: only runs/statuses whose name contains this"}}}},
              {"ref", "until"})},
         {"outputSchema",
          object_schema(
              {{"outcome", {{"type", "string"}, {"enum", {"met", "unreachable", "timeout", "still_waiting"}}}},
               {"line", {{"type", "string"}}},
               {"exit_status", {{"type", "integer"}}},
               {"waited", {{"type", "number"}}},
               {"state", {{"type", {"object", "null"}}}}},
              {"outcome", "line", "exit_status", "waited", "state"})},
         {"annotations", annotations("Wait for a PR or commit", true)}});
    return list;
  }();
  return all;
}

// A name that is not in the list gives a result with isError, as McpTools asks, and not an
// exception.
Json VantleTools::call(McpCall& call) {
  if (call.name == "state") {
    return state(call);
  }
  if (call.name == "list") {
    return list(call);
  }
  if (call.name == "watch" || call.name == "unwatch") {
    return watch(call, call.name == "watch");
  }
  if (call.name == "status") {
    return status(call);
  }
  if (call.name == "wait") {
    return wait(call);
  }
  return tool_error("vantle: no tool '" + call.name + "'");
}

Json VantleTools::state(McpCall& call) {
  std::optional<std::string> ref;
  bool fresh = false;
  if (auto bad = text_argument(call.arguments, "ref", true, ref)) {
    return tool_error(*bad);
  }
  if (auto bad = flag_argument(call.arguments, "fresh", fresh)) {
    return tool_error(*bad);
  }
  // The longest wait is the budget here too. Once it is spent the command's own deadlines pass, so
  // it ends by itself and can still say what went wrong.
  CallClock clock(m_clock, m_settings.max_wait, call.cancelled);
  const Captured captured = run_command([&](Io& io) { return m_commands.state(*ref, fresh, io); }, clock);
  // The output is parsed only after status 0. Another status, text that is not JSON and JSON that
  // is no object all lead to the same error path.
  std::optional<Json> record = captured.status == 0 ? parse_json_strict(captured.out) : std::nullopt;
  if (!record || !record->is_object()) {
    return tool_error(failure_words(captured));
  }
  return tool_answer(*record, trimmed(captured.out));
}

Json VantleTools::list(McpCall& call) {
  bool ready = false;
  bool all = false;
  // Pairs each name with the address of its flag, so that one check serves both; a flag that is
  // not given stays false.
  for (auto [name, flag] : {std::pair{"ready", &ready}, std::pair{"all", &all}}) {
    if (auto bad = flag_argument(call.arguments, name, *flag)) {
      return tool_error(*bad);
    }
  }
  CallClock clock(m_clock, m_settings.max_wait, call.cancelled);
  const Captured captured = run_command([&](Io& io) { return m_commands.list(ready, all, io); }, clock);
  std::optional<Json> prs = captured.status == 0 ? parse_json_strict(captured.out) : std::nullopt;
  if (!prs || !prs->is_array()) {
    return tool_error(failure_words(captured));
  }
  // The command prints a bare array, but the output schema is an object, so the array goes under
  // "prs". The text keeps it as printed.
  return tool_answer(Json{{"prs", *prs}}, trimmed(captured.out));
}

Json VantleTools::watch(McpCall& call, bool add) {
  const Json& refs = json_at(call.arguments, {"refs"});
  std::vector<std::string> texts;
  if (refs.is_array()) {
    for (const Json& ref : refs) {
      if (!ref.is_string()) {
        // Clearing the list sends a mixed one such as ["octo/app#7", 5] to the same error as an
        // empty or missing one, so no part of it is acted on.
        texts.clear();
        break;
      }
      texts.push_back(ref.get<std::string>());
    }
  }
  if (texts.empty() || texts.size() != refs.size()) {
    return tool_error("vantle: the argument 'refs' must be a list of at least one PR");
  }
  CallClock clock(m_clock, m_settings.max_wait, call.cancelled);
  const Captured captured =
      run_command([&](Io& io) { return add ? m_commands.watch(texts, io) : m_commands.unwatch(texts, io); }, clock);
  if (captured.status != 0) {
    return tool_error(failure_words(captured));
  }
  if (!add) {
    // Repeats the refs as the client gave them, whereas for `watch` they are read back from what
    // the command printed.
    return tool_answer(Json{{"unwatched", texts}}, "unwatched " + fmt::format("{}", fmt::join(texts, ", ")));
  }
  Json watching = Json::array();
  std::string_view rest = captured.out;
  while (!rest.empty()) {
    // Without a line feed find gives npos, and min turns that into the end of the text. For
    // "watching octo/app#7\n" the line is 19 characters long, and dropping the 9 of "watching "
    // leaves "octo/app#7". Other lines are passed over and stay only in the text.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    if (line.rfind("watching ", 0) == 0) {
      watching.push_back(std::string(line.substr(9)));
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return tool_answer(Json{{"watching", watching}}, trimmed(captured.out));
}

Json VantleTools::status(McpCall& call) {
  CallClock clock(m_clock, m_settings.max_wait, call.cancelled);
  const Captured captured = run_command([&](Io& io) { return m_commands.status(io); }, clock);
  // Parsed whatever the status, unlike in `state` and `list`; only output that is not a JSON
  // object counts as a failure.
  std::optional<Json> status = parse_json_strict(captured.out);
  if (!status || !status->is_object()) {
    return tool_error(failure_words(captured));
  }
  // A daemon that is not healthy is the answer here, not a failure.
  return tool_answer(*status, trimmed(captured.out));
}

Json VantleTools::wait(McpCall& call) {
  WaitArgs args;
  std::optional<std::string> ref;
  std::optional<std::string> until;
  std::optional<std::string> env;
  // The pointers let one loop fill all four, and the first bad argument ends the call before
  // anything is started.
  for (auto [name, required, value] : {std::tuple{"ref", true, &ref}, std::tuple{"until", true, &until},
                                       std::tuple{"env", false, &env}, std::tuple{"workflow", false, &args.workflow}}) {
    if (auto bad = text_argument(call.arguments, name, required, *value)) {
      return tool_error(*bad);
    }
  }
  // Both hold a value here: the loop has already returned an error for a required argument that
  // was not given.
  args.pr = *ref;
  args.until = *until;
  if (env) {
    args.env = *env;
  }
  const Json& timeout = json_at(call.arguments, {"timeout"});
  double asked = m_settings.max_wait;
  if (!timeout.is_null()) {
    // The comparison is negated so that a NaN, which is not >= 0 either, is refused along with
    // negative numbers. This must come before the cast to an unsigned integer below.
    if (!timeout.is_number() || !(timeout.get<double>() >= 0)) {
      return tool_error("vantle: the argument 'timeout' must be a number of seconds, 0 or more");
    }
    asked = timeout.get<double>();
  }
  // The engine waits whole seconds: a fraction is rounded up, but never past
  // the server's own limit.
  const bool capped = asked > m_settings.max_wait;
  // With a limit of 10.5 seconds, 10.2 would round up to 11 and is held to 10, while 2.3 becomes
  // 3. The inner max keeps a negative limit from reaching the unsigned cast.
  const double whole_cap = std::floor(std::max(m_settings.max_wait, 0.0));
  args.timeout = static_cast<std::uint64_t>(capped ? whole_cap : std::min(std::ceil(asked), whole_cap));

  MemoryOutput out;
  MemoryOutput err;
  NoInput input;
  Io io{out, err, m_clock, input, nullptr};
  // A request that cannot be made comes back as an answer whose line says why. That ends the call
  // before a timer thread exists.
  Result<WaitRequest, WaitAnswer> request = wait_request(args, m_config, io);
  if (!request) {
    return tool_error(request.error().line);
  }

  const double started = m_clock.monotonic();
  McpFrontEnd front(call, m_clock, m_settings.progress_every, static_cast<double>(args.timeout));
  WaitCancel cancel;
  WaitAnswer answer;
  {
    // The braces end the timer as soon as the wait returns. Its thread is joined there, before the
    // notes are read for the answer and before `front` and `cancel` go away.
    WaitTimer timer(call, cancel, front);
    answer = m_waiter.wait(*request, front, cancel);
  }
  const double waited = std::max(m_clock.monotonic() - started, 0.0);
  std::string outcome;
  std::string line = answer.line;
  // The engine answers with the exit statuses of the command line: 0 for a condition that holds, 3
  // for one that can no longer be reached, 1 for time run out. Anything else is a failure,
  // reported with the notes gathered on the way.
  switch (answer.status) {
  case 0:
    outcome = "met";
    break;
  case 3:
    outcome = "unreachable";
    break;
  case 1:
    outcome = capped ? "still_waiting" : "timeout";
    if (capped) {
      const std::string rest = line.rfind("timeout: ", 0) == 0 ? line.substr(9) : line;
      line = fmt::format("still waiting: {} (this call ends after {:.0f} s; call wait again, it costs no GitHub "
                         "request)",
                         rest, m_settings.max_wait);
    }
    break;
  default:
    return tool_error(front.text(answer.line));
  }
  Json state = nullptr;
  if (answer.pr_record) {
    state = pr_json(*answer.pr_record, true);
  } else if (request->kind == WaitKind::commit && !call.cancelled->load()) {
    // A commit's answer brings no record, so the state command is asked for it, with a budget of
    // one second. If that fails, `state` stays null, which the output schema allows, and the
    // outcome of the wait stands.
    CallClock clock(m_clock, 1, call.cancelled);
    const Captured captured =
        run_command([&](Io& state_io) { return m_commands.state(args.pr, false, state_io); }, clock);
    if (std::optional<Json> record = captured.status == 0 ? parse_json_strict(captured.out) : std::nullopt;
        record && record->is_object()) {
      state = std::move(*record);
    }
  }
  Json structured = {{"outcome", outcome},
                     {"line", answer.line},
                     {"exit_status", answer.status},
                     {"waited", waited},
                     {"state", state}};
  return tool_answer(std::move(structured), front.text(line));
}

Result<int, std::string> run_mcp(double max_wait, McpCommands& commands, const Config& config, Io& io) {
  FdLineSource input(0);
  // Declared before `tools`, which keeps a reference to it: locals are destroyed in reverse order,
  // so the waiter outlasts its user.
  std::unique_ptr<McpWaiter> waiter = engine_waiter(io.clock, io.changes);
  McpToolSettings settings;
  settings.max_wait = max_wait;
  VantleTools tools(config, io.clock, *waiter, commands, settings);
  // Line and line feed are joined first, so that each message is a single write. Diagnostics go to
  // standard error because a client reads standard output as protocol.
  serve_mcp(
      input, tools, [&](std::string_view line) { io.out.write(std::string(line) + "\n"); },
      [&](std::string_view text) { io.err.print("{}\n", text); });
  return 0;
}

} // namespace vantle
