#include "agents/mcp_tools.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include <tuple>

namespace vantle {
namespace {

class MemoryOutput final : public Output {
public:
  void write(std::string_view text) override { m_text.append(text); }
  std::string m_text;
};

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
  CallClock(Clock& real, double budget, const std::atomic<bool>* cancelled, std::function<void()> tick = {})
      : m_real(real), m_end(real.monotonic() + budget), m_cancelled(cancelled), m_tick(std::move(tick)) {}

  double now() override { return m_real.now() + jump(); }
  double monotonic() override { return m_real.monotonic() + jump(); }
  void sleep(double seconds) override {
    if (seconds > 0 && std::isfinite(seconds)) {
      const double until = m_real.monotonic() + seconds;
      while (!over()) {
        const double left = until - m_real.monotonic();
        if (left <= 0) {
          break;
        }
        m_real.sleep(std::min(left, 0.1));
      }
    }
    if (m_tick && !over()) {
      m_tick();
    }
  }

private:
  bool over() const { return (m_cancelled != nullptr && m_cancelled->load()) || m_real.monotonic() >= m_end; }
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

Captured run_command(const std::function<CommandResult(Io&)>& body, Clock& clock) {
  MemoryOutput out;
  MemoryOutput err;
  NoInput input;
  Io io{out, err, clock, input, nullptr};
  Captured captured;
  CommandResult result = body(io);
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

Json tool_answer(Json structured, std::string text) {
  return Json{{"content", text_content(std::move(text))}, {"structuredContent", std::move(structured)}};
}

// The command's words for a failure: what it printed on standard error,
// else on standard output.
std::string failure_words(const Captured& captured) {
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

Json object_schema(Json properties, std::vector<std::string> required = {}) {
  Json schema = {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  if (!required.empty()) {
    schema["required"] = std::move(required);
  }
  return schema;
}

const Json& nullable_text() {
  static const Json schema = {{"type", {"string", "null"}}};
  return schema;
}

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
  if (!read_only) {
    out["destructiveHint"] = false;
    out["idempotentHint"] = true;
  }
  return out;
}

const Json k_ref_property = {
    {"type", "string"},
    {"description", "a PR (URL, owner/repo#N) or a commit (owner/repo@sha, commit URL); a nickname or a bare number "
                    "is read as the command line reads it in the server's working directory"}};

class CommandWaiter final : public McpWaiter {
public:
  CommandWaiter(const Config& config, Clock& clock) : m_config(config), m_clock(clock) {}

  McpWaitAnswer wait(const McpWaitRequest& request, const std::atomic<bool>& cancelled,
                     const std::function<void(double waited)>& progress) override {
    const double started = m_clock.monotonic();
    CallClock clock(m_clock, request.timeout + 5, &cancelled, [&] {
      if (progress) {
        progress(m_clock.monotonic() - started);
      }
    });
    WaitArgs args;
    args.pr = request.ref;
    args.until = request.until;
    args.env = request.env;
    args.workflow = request.workflow;
    args.timeout = static_cast<std::uint64_t>(std::ceil(std::max(request.timeout, 0.0)));
    Captured captured = run_command([&](Io& io) { return cmd_wait(args, m_config, io); }, clock);
    return McpWaitAnswer{captured.status, std::move(captured.out), std::move(captured.err)};
  }

private:
  const Config& m_config;
  Clock& m_clock;
};

} // namespace

std::unique_ptr<McpWaiter> command_waiter(const Config& config, Clock& clock) {
  return std::make_unique<CommandWaiter>(config, clock);
}

VantleTools::VantleTools(const Config& config, Clock& clock, McpWaiter& waiter, McpToolSettings settings)
    : m_config(config), m_clock(clock), m_waiter(waiter), m_settings(settings) {}

Json VantleTools::tools() {
  static const Json all = [] {
    Json list = Json::array();
    list.push_back(
        {{"name", "state"},
         {"title", "State of a PR or commit"},
         {"description", "What the daemon last saw of one PR or commit (the record of `vantle state --json`), from "
                         "local files; registers it so the daemon keeps it fresh. With fresh, asks for a new poll "
                         "first. Never calls GitHub."},
         {"inputSchema", object_schema({{"ref", k_ref_property},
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
    const Json refs = {{"type", "array"}, {"items", k_ref_property}, {"minItems", 1}};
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
              {{"ref", k_ref_property},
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
  StateArgs args;
  args.pr = *ref;
  args.json = true;
  args.fresh = fresh;
  CallClock clock(m_clock, m_settings.max_wait, call.cancelled);
  const Captured captured = run_command([&](Io& io) { return cmd_state(args, m_config, io); }, clock);
  std::optional<Json> record = captured.status == 0 ? parse_json_strict(captured.out) : std::nullopt;
  if (!record || !record->is_object()) {
    return tool_error(failure_words(captured));
  }
  return tool_answer(*record, trimmed(captured.out));
}

Json VantleTools::list(McpCall& call) {
  ListArgs args;
  args.json = true;
  for (auto [name, flag] : {std::pair{"ready", &args.ready}, std::pair{"all", &args.all}}) {
    if (auto bad = flag_argument(call.arguments, name, *flag)) {
      return tool_error(*bad);
    }
  }
  CallClock clock(m_clock, m_settings.max_wait, call.cancelled);
  const Captured captured = run_command([&](Io& io) { return cmd_list(args, m_config, io); }, clock);
  std::optional<Json> prs = captured.status == 0 ? parse_json_strict(captured.out) : std::nullopt;
  if (!prs || !prs->is_array()) {
    return tool_error(failure_words(captured));
  }
  return tool_answer(Json{{"prs", *prs}}, trimmed(captured.out));
}

Json VantleTools::watch(McpCall& call, bool add) {
  const Json& refs = json_at(call.arguments, {"refs"});
  std::vector<std::string> texts;
  if (refs.is_array()) {
    for (const Json& ref : refs) {
      if (!ref.is_string()) {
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
  const Captured captured = run_command(
      [&](Io& io) { return add ? cmd_watch(texts, m_config, io) : cmd_unwatch(texts, m_config, io); }, clock);
  if (captured.status != 0) {
    return tool_error(failure_words(captured));
  }
  if (!add) {
    return tool_answer(Json{{"unwatched", texts}}, "unwatched " + fmt::format("{}", fmt::join(texts, ", ")));
  }
  Json watching = Json::array();
  std::string_view rest = captured.out;
  while (!rest.empty()) {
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
  const Captured captured = run_command([&](Io& io) { return cmd_status(true, m_config, io); }, clock);
  std::optional<Json> status = parse_json_strict(captured.out);
  if (!status || !status->is_object()) {
    return tool_error(failure_words(captured));
  }
  // A daemon that is not healthy is the answer here, not a failure.
  return tool_answer(*status, trimmed(captured.out));
}

Json VantleTools::wait(McpCall& call) {
  McpWaitRequest request;
  std::optional<std::string> ref;
  std::optional<std::string> until;
  std::optional<std::string> env;
  for (auto [name, required, value] :
       {std::tuple{"ref", true, &ref}, std::tuple{"until", true, &until}, std::tuple{"env", false, &env},
        std::tuple{"workflow", false, &request.workflow}}) {
    if (auto bad = text_argument(call.arguments, name, required, *value)) {
      return tool_error(*bad);
    }
  }
  request.ref = *ref;
  request.until = *until;
  if (env) {
    request.env = *env;
  }
  const Json& timeout = json_at(call.arguments, {"timeout"});
  double asked = m_settings.max_wait;
  if (!timeout.is_null()) {
    if (!timeout.is_number() || !(timeout.get<double>() >= 0)) {
      return tool_error("vantle: the argument 'timeout' must be a number of seconds, 0 or more");
    }
    asked = timeout.get<double>();
  }
  const bool capped = asked > m_settings.max_wait;
  request.timeout = std::min(asked, m_settings.max_wait);

  // Progress: strictly growing seconds waited, with the condition, the
  // current state and the time left.
  double last_slot = 0;
  double last_progress = -1;
  const auto progress = [&](double waited) {
    // One report in each span of `progress_every` seconds, the first after
    // one span.
    const double slot = std::floor(waited / m_settings.progress_every);
    if (!call.wants_progress || !call.progress || !(slot > last_slot)) {
      return;
    }
    last_slot = slot;
    const double value = std::max(std::floor(waited), last_progress + 1);
    last_progress = value;
    StateArgs args;
    args.pr = request.ref;
    CallClock clock(m_clock, 1, call.cancelled);
    const Captured captured = run_command([&](Io& io) { return cmd_state(args, m_config, io); }, clock);
    const std::string now = captured.status == 0 ? trimmed(captured.out) : request.ref + ": no data yet";
    const double left = std::max(request.timeout - waited, 0.0);
    call.progress(value, request.timeout,
                  fmt::format("waiting for {}: {}; {:.0f} s left", request.until, now, std::ceil(left)));
  };
  const double started = m_clock.monotonic();
  const McpWaitAnswer answer = m_waiter.wait(request, *call.cancelled, progress);
  const double waited = std::max(m_clock.monotonic() - started, 0.0);
  const std::string line = trimmed(answer.out);
  std::string outcome;
  std::string text = line;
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
      text = fmt::format("still waiting: {} (this call ends after {:.0f} s; call wait again, it costs no GitHub "
                         "request)",
                         rest, m_settings.max_wait);
    }
    break;
  default:
    return tool_error(failure_words(Captured{answer.status, answer.out, answer.err}));
  }
  Json state = nullptr;
  if (!call.cancelled->load()) {
    StateArgs args;
    args.pr = request.ref;
    args.json = true;
    CallClock clock(m_clock, 1, call.cancelled);
    const Captured captured = run_command([&](Io& io) { return cmd_state(args, m_config, io); }, clock);
    if (std::optional<Json> record = captured.status == 0 ? parse_json_strict(captured.out) : std::nullopt;
        record && record->is_object()) {
      state = std::move(*record);
    }
  }
  Json structured = {
      {"outcome", outcome}, {"line", line}, {"exit_status", answer.status}, {"waited", waited}, {"state", state}};
  return tool_answer(std::move(structured), text);
}

CommandResult cmd_mcp(double max_wait, const Config& config, Io& io) {
  FdLineSource input(0);
  std::unique_ptr<McpWaiter> waiter = command_waiter(config, io.clock);
  McpToolSettings settings;
  settings.max_wait = max_wait;
  VantleTools tools(config, io.clock, *waiter, settings);
  serve_mcp(
      input, tools, [&](std::string_view line) { io.out.write(std::string(line) + "\n"); },
      [&](std::string_view text) { io.err.print("{}\n", text); });
  return 0;
}

} // namespace vantle
