/*
 * Answers JSON-RPC messages of the Model Context Protocol, one per line, and runs the tools they
 * call. serve_mcp passes lines from a LineSource to McpServer::handle, which parses them, tells
 * requests from notifications and batches, and sends what handle_request returns. Slow tools
 * outside a batch run on their own threads and answer later, so answers can leave in another order
 * than the requests came. m_mutex guards the agreed revision and the list of running calls,
 * m_write_mutex the output. Call handle and finish from one thread, and let finish return before
 * the tools go away, since the threads use them.
 */
#include "agents/mcp_protocol.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include <unistd.h>

namespace vantle {

// One slow call, held jointly by m_running, its thread and its progress callback, so the flags
// outlive whichever lets go first.
struct McpServer::Running {
  Json id;
  // The id as compact JSON, which keeps types apart: the number 1 gives 1 and the string "1" gives
  // "1" with its quotes, so cancelling one does not touch the other.
  std::string key;
  // Set by the reading thread or finish(), read by the tool through McpCall::cancelled. It is a
  // request to stop; the thread ends only when the tool returns.
  std::atomic<bool> cancelled{false};
  std::atomic<bool> done{false};
  std::thread thread;
};

namespace {

constexpr std::string_view k_instructions =
    "vantle answers from the local records of one daemon that polls GitHub for every agent on this machine; "
    "no tool here calls GitHub. Use `wait` instead of polling a PR or commit in a loop: it returns when a "
    "condition holds or can no longer be reached, or with \"still waiting\" before the call would time out, "
    "and calling it again costs nothing.";

// Refuses null, fractions such as 1.5, objects and arrays. Progress tokens are held to the same
// rule.
bool is_request_id(const Json& id) { return id.is_string() || id.is_number_integer() || id.is_number_unsigned(); }

// Callers pass a null id when the message had none that could be used, since the reply must still
// carry an "id" member.
Json error_message(const Json& id, int code, std::string message, std::optional<Json> data = std::nullopt) {
  Json error = {{"code", code}, {"message", std::move(message)}};
  if (data) {
    error["data"] = std::move(*data);
  }
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}};
}

Json result_message(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json server_info() { return Json{{"name", "vantle"}, {"version", VANTLE_VERSION}}; }

// listChanged is false because the server sends no notification when its tools change; the
// notifications it sends are about progress.
Json server_capabilities() { return Json{{"tools", Json{{"listChanged", false}}}}; }

std::vector<std::string> supported_revisions() {
  std::vector<std::string> all{std::string(k_mcp_modern_revision)};
  for (std::string_view revision : k_mcp_legacy_revisions) {
    all.emplace_back(revision);
  }
  return all;
}

bool is_modern(std::string_view revision) { return revision == k_mcp_modern_revision; }

// A tool as the revision knows it: annotations came with 2025-03-26, title
// and outputSchema with 2025-06-18.
Json tool_for(const Json& tool, const std::string& revision) {
  Json out = Json::object();
  for (const char* key : {"name", "description", "inputSchema"}) {
    if (tool.contains(key)) {
      out[key] = tool[key];
    }
  }
  if (mcp_revision_at_least(revision, "2025-03-26") && tool.contains("annotations")) {
    out["annotations"] = tool["annotations"];
  }
  if (mcp_revision_at_least(revision, "2025-06-18")) {
    for (const char* key : {"title", "outputSchema"}) {
      if (tool.contains(key)) {
        out[key] = tool[key];
      }
    }
  }
  return out;
}

// A tool result as the revision knows it: structuredContent came with
// 2025-06-18.
Json call_result_for(Json result, const std::string& revision) {
  // Mends the shape first, so whatever the tool returned, the client gets an object with a
  // "content" array.
  if (!result.is_object()) {
    result = Json::object();
  }
  if (!result.contains("content") || !result["content"].is_array()) {
    result["content"] = Json::array();
  }
  if (!mcp_revision_at_least(revision, "2025-06-18")) {
    result.erase("structuredContent");
  }
  if (is_modern(revision)) {
    result["resultType"] = "complete";
  }
  return result;
}

// A tool's failure travels as an ordinary result with isError set, not as a JSON-RPC error; those
// are kept for requests that are themselves wrong.
Json error_result(std::string text) {
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})}, {"isError", true}};
}

} // namespace

// Revisions are dates written year-month-day at fixed width, so text order is date order:
// "2025-06-18" against "2025-03-26" is decided by '6' > '3'. Other forms of text would not compare
// correctly.
bool mcp_revision_at_least(std::string_view revision, std::string_view than) { return revision >= than; }

McpServer::McpServer(McpTools& tools, McpWrite write, std::function<void(std::string_view)> diagnostic)
    : m_tools(tools), m_write(std::move(write)), m_diagnostic(std::move(diagnostic)) {}

// The threads hold `this`, so they have to be joined before the members go.
McpServer::~McpServer() { finish(); }

// Called from the reading thread and from the threads of slow calls. The lock keeps two messages
// from mixing; the text is built before it is taken, so that a large message does not hold up
// others longer than needed.
void McpServer::send(const Json& message) {
  const std::string line = to_compact(message);
  std::lock_guard lock(m_write_mutex);
  m_write(line);
}

void McpServer::handle(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
    return;
  }
  Result<Json, std::string> parsed = parse_json_checked(line);
  if (!parsed) {
    send(error_message(nullptr, k_parse_error, "Parse error: " + parsed.error()));
    return;
  }
  const Json& message = *parsed;
  if (message.is_array()) {
    std::optional<std::string> revision;
    {
      // Copies the revision and releases the lock at once, because handle_message below takes
      // m_mutex again.
      std::lock_guard lock(m_mutex);
      revision = m_revision;
    }
    // Only 2025-03-26 has batches.
    if (message.empty() || revision != "2025-03-26") {
      send(error_message(nullptr, k_invalid_request,
                         message.empty() ? "Invalid Request: an empty batch"
                                         : "Invalid Request: batches exist only in revision 2025-03-26"));
      return;
    }
    Json answers = Json::array();
    for (const Json& element : message) {
      if (std::optional<Json> answer = handle_message(element, true)) {
        answers.push_back(std::move(*answer));
      }
    }
    // A batch of nothing but notifications gets no reply at all, not an empty array.
    if (!answers.empty()) {
      send(answers);
    }
    return;
  }
  if (std::optional<Json> answer = handle_message(message, false)) {
    send(*answer);
  }
}

// Returns the answer to send, or nothing for a notification, a response, or a slow call that will
// answer by itself. It does not send, so that handle can gather the answers of a batch into one
// array.
std::optional<Json> McpServer::handle_message(const Json& message, bool in_batch) {
  if (!message.is_object()) {
    return error_message(nullptr, k_invalid_request, "Invalid Request: a message is a JSON object");
  }
  const Json* id = message.contains("id") ? &message["id"] : nullptr;
  // Errors found before the id is checked echo it if it is usable and carry null otherwise.
  const Json answer_id = id != nullptr && is_request_id(*id) ? *id : Json(nullptr);
  if (json_at(message, {"jsonrpc"}) != "2.0") {
    return error_message(answer_id, k_invalid_request, "Invalid Request: jsonrpc must be \"2.0\"");
  }
  if (!message.contains("method")) {
    if (id != nullptr && (message.contains("result") || message.contains("error"))) {
      return std::nullopt; // a response; this server sends no requests
    }
    return error_message(answer_id, k_invalid_request, "Invalid Request: no method");
  }
  const Json& method = message["method"];
  if (!method.is_string()) {
    return error_message(answer_id, k_invalid_request, "Invalid Request: method must be a string");
  }
  // Missing params count as {}. Params of another type are an error in a request, but a
  // notification with them is dropped silently, since it may not be answered.
  const Json params = message.contains("params") ? message["params"] : Json::object();
  if (id == nullptr) {
    if (params.is_object()) {
      handle_notification(method.get<std::string>(), params);
    }
    return std::nullopt;
  }
  if (!is_request_id(*id)) {
    return error_message(nullptr, k_invalid_request, "Invalid Request: id must be a string or an integer");
  }
  if (!params.is_object()) {
    return error_message(*id, k_invalid_params, "Invalid params: params must be an object");
  }
  return handle_request(*id, method.get<std::string>(), params, in_batch);
}

void McpServer::handle_notification(const std::string& method, const Json& params) {
  if (method == "notifications/cancelled") {
    // Cancelling an id that is not running, or has ended, does nothing. The thread sees the flag
    // and leaves its answer out.
    const Json& request = json_at(params, {"requestId"});
    if (!is_request_id(request)) {
      return;
    }
    const std::string key = to_compact(request);
    std::lock_guard lock(m_mutex);
    for (const std::shared_ptr<Running>& running : m_running) {
      if (running->key == key) {
        running->cancelled = true;
      }
    }
  }
  // notifications/initialized, notifications/progress and any other
  // notification need no answer and change nothing here.
}

std::optional<Json> McpServer::handle_request(const Json& id, const std::string& method, const Json& params,
                                              bool in_batch) {
  // The revision this request is answered under: its own (2026-07-28), the
  // one `initialize` agreed, or before that the newest of the others.
  std::string revision;
  const Json& meta = json_at(params, {"_meta"});
  const Json& declared = json_at(meta, {k_meta_protocol_version});
  // `initialize` is exempt: it settles the revision by its own protocolVersion. Any other request
  // that declares a revision is judged by that alone, and m_revision is not consulted.
  if (!declared.is_null() && method != "initialize") {
    if (!declared.is_string() || !is_modern(declared.get_ref<const std::string&>())) {
      return error_message(id, k_unsupported_protocol_version, "Unsupported protocol version",
                           Json{{"supported", supported_revisions()}, {"requested", declared}});
    }
    if (!json_at(meta, {k_meta_client_capabilities}).is_object()) {
      return error_message(id, k_invalid_params,
                           std::string("Invalid params: the _meta envelope lacks ") + k_meta_client_capabilities);
    }
    revision = k_mcp_modern_revision;
  } else {
    std::lock_guard lock(m_mutex);
    revision = m_revision.value_or(std::string(k_mcp_legacy_revisions.front()));
  }
  // Adds the resultType that the modern revision wants. Answers to tools/call do not pass here;
  // call_result_for adds it to them.
  const auto answer = [&](Json result) {
    if (is_modern(revision)) {
      result["resultType"] = "complete";
    }
    return result_message(id, std::move(result));
  };

  if (method == "initialize") {
    const Json& asked = json_at(params, {"protocolVersion"});
    if (!asked.is_string()) {
      return error_message(id, k_invalid_params, "Invalid params: initialize needs protocolVersion");
    }
    // An unknown revision is no error: the client is offered the first of the legacy list and
    // decides whether to go on.
    std::string agreed(k_mcp_legacy_revisions.front());
    for (std::string_view known : k_mcp_legacy_revisions) {
      if (asked == known) {
        agreed = known;
      }
    }
    {
      // Test and set share one lock, so the first agreement stands and a second `initialize` gets
      // an error without altering it.
      std::lock_guard lock(m_mutex);
      if (m_revision) {
        return error_message(id, k_invalid_request, "Invalid Request: initialize was already answered");
      }
      m_revision = agreed;
    }
    Json result = {{"protocolVersion", agreed}, {"capabilities", server_capabilities()}, {"serverInfo", server_info()}};
    if (mcp_revision_at_least(agreed, "2025-03-26")) {
      result["instructions"] = k_instructions;
    }
    return result_message(id, std::move(result));
  }
  if (method == "ping") {
    return answer(Json::object());
  }
  if (method == "server/discover") {
    Json result = {{"supportedVersions", supported_revisions()},
                   {"capabilities", server_capabilities()},
                   {"instructions", k_instructions},
                   {"ttlMs", 0},
                   {"cacheScope", "private"},
                   {"_meta", Json{{k_meta_server_info, server_info()}}},
                   {"resultType", "complete"}};
    return result_message(id, std::move(result));
  }
  if (method == "tools/list") {
    const Json& cursor = json_at(params, {"cursor"});
    // All tools go out in one answer without a next cursor, so the cursor is checked for its type
    // and otherwise unused.
    if (!cursor.is_null() && !cursor.is_string()) {
      return error_message(id, k_invalid_params, "Invalid params: cursor must be a string");
    }
    Json tools = Json::array();
    for (const Json& tool : m_tools.tools()) {
      tools.push_back(tool_for(tool, revision));
    }
    Json result = {{"tools", std::move(tools)}};
    if (is_modern(revision)) {
      result["ttlMs"] = 0;
      result["cacheScope"] = "private";
    }
    return answer(std::move(result));
  }
  if (method == "tools/call") {
    // Set by call_tool when a thread has taken over the answer; its return value is then a
    // placeholder and must not be sent.
    bool deferred = false;
    Json answer_now = call_tool(id, params, revision, in_batch, deferred);
    if (deferred) {
      return std::nullopt;
    }
    return answer_now;
  }
  return error_message(id, k_method_not_found, "Method not found: " + method);
}

Json McpServer::call_tool(const Json& id, const Json& params, const std::string& revision, bool in_batch,
                          bool& deferred) {
  const Json& name = json_at(params, {"name"});
  if (!name.is_string()) {
    return error_message(id, k_invalid_params, "Invalid params: tools/call needs a tool name");
  }
  const std::string tool = name.get<std::string>();
  bool known = false;
  // The name is checked here so that an unknown tool becomes an invalid-params error and never
  // reaches McpTools::call.
  for (const Json& offered : m_tools.tools()) {
    known = known || json_at(offered, {"name"}) == tool;
  }
  if (!known) {
    return error_message(id, k_invalid_params, "Invalid params: unknown tool '" + tool + "'");
  }
  const Json& arguments = json_at(params, {"arguments"});
  if (!arguments.is_null() && !arguments.is_object()) {
    return error_message(id, k_invalid_params, "Invalid params: arguments must be an object");
  }
  // A copy, not a reference: the progress callback may run on a thread after the incoming message
  // is gone.
  const Json token = json_at(params, {"_meta", "progressToken"});
  const bool has_token = is_request_id(token);

  auto running = std::make_shared<Running>();
  running->id = id;
  running->key = to_compact(id);
  auto call = std::make_shared<McpCall>();
  call->name = tool;
  call->arguments = arguments.is_object() ? arguments : Json::object();
  call->revision = revision;
  // A plain pointer into `running`, so `running` must live as long as the call does. The thread's
  // own copy of the shared pointer sees to that.
  call->cancelled = &running->cancelled;
  call->wants_progress = has_token;
  if (has_token) {
    call->progress = [this, token, revision, running](double progress, std::optional<double> total,
                                                      const std::string& message) {
      // No progress is sent once a call is seen to be cancelled.
      if (running->cancelled) {
        return;
      }
      Json note = {{"progressToken", token}, {"progress", progress}};
      if (total) {
        note["total"] = *total;
      }
      if (mcp_revision_at_least(revision, "2025-03-26") && !message.empty()) {
        note["message"] = message;
      }
      send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", std::move(note)}});
    };
  }
  // Turns every exception into an error result. On a slow call's thread, one that escaped would
  // end the whole process.
  const auto run = [this, call]() -> Json {
    try {
      return call_result_for(m_tools.call(*call), call->revision);
    } catch (const std::exception& e) {
      return call_result_for(error_result(std::string("vantle: ") + e.what()), call->revision);
    } catch (...) {
      return call_result_for(error_result("vantle: the tool failed"), call->revision);
    }
  };
  // A batch is answered as one array, so its calls run here one after the other, slow ones
  // included, and handle does not return until they end.
  if (in_batch || !m_tools.slow(tool)) {
    return result_message(id, run());
  }
  {
    // The lock covers both the search for the id and the insertion. An id is free again once its
    // call is done; two live calls with one id would make cancelling and answers ambiguous.
    std::lock_guard lock(m_mutex);
    for (const std::shared_ptr<Running>& other : m_running) {
      if (other->key == running->key && !other->done) {
        return error_message(id, k_invalid_request, "Invalid Request: a request with this id is still running");
      }
    }
    reap();
    m_running.push_back(running);
  }
  // From here the thread owns the answer, so the caller must stay silent or the request would be
  // answered twice.
  deferred = true;
  running->thread = std::thread([this, running, run] {
    Json result = run();
    // A cancelled request gets no answer.
    if (!running->cancelled) {
      send(result_message(running->id, std::move(result)));
    }
    running->done = true;
  });
  return nullptr;
}

void McpServer::reap() {
  // Under m_mutex: joins the calls that ended.
  auto end = std::remove_if(m_running.begin(), m_running.end(), [](const std::shared_ptr<Running>& running) {
    if (running->done && running->thread.joinable()) {
      running->thread.join();
    }
    return running->done.load();
  });
  m_running.erase(end, m_running.end());
}

std::size_t McpServer::running() {
  std::lock_guard lock(m_mutex);
  std::size_t count = 0;
  for (const std::shared_ptr<Running>& running : m_running) {
    count += running->done ? 0 : 1;
  }
  return count;
}

void McpServer::finish() {
  // Takes the list out under the lock and joins without it, so m_mutex is not held while tools
  // wind down. A second call finds an empty list, which lets the destructor follow serve_mcp's own
  // finish().
  std::vector<std::shared_ptr<Running>> all;
  {
    std::lock_guard lock(m_mutex);
    all.swap(m_running);
  }
  // All calls are flagged before the first join, so they stop side by side instead of one by one.
  for (const std::shared_ptr<Running>& running : all) {
    running->cancelled = true;
  }
  for (const std::shared_ptr<Running>& running : all) {
    if (running->thread.joinable()) {
      running->thread.join();
    }
  }
}

// Returns the next line without its newline, or nothing at the end of input. A line over the limit
// comes back cut, with `too_long` set, and the line after it is read normally.
std::optional<std::string> FdLineSource::next_line(bool& too_long) {
  too_long = false;
  bool skipping = false;
  // Where the search for a newline resumes, so bytes already looked at are not searched again
  // after each read.
  std::size_t searched = 0;
  for (;;) {
    const std::size_t newline = m_buffer.find('\n', searched);
    if (newline != std::string::npos) {
      std::string line = m_buffer.substr(0, newline);
      m_buffer.erase(0, newline + 1);
      // Catches a long line that arrived together with its newline; `skipping` covers one that was
      // cut while still arriving.
      if (skipping || line.size() > m_limit) {
        too_long = true;
        line.resize(std::min(line.size(), m_limit));
      }
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      return line;
    }
    searched = m_buffer.size();
    if (m_buffer.size() > m_limit) {
      // Keeps memory bounded: the rest of this line is read and dropped.
      skipping = true;
      m_buffer.resize(m_limit);
      searched = m_buffer.size();
    }
    if (m_end) {
      // Input that ends without a newline still yields its last line; the next call then finds the
      // buffer empty and returns nothing.
      if (m_buffer.empty() && !skipping) {
        return std::nullopt;
      }
      std::string line = std::move(m_buffer);
      m_buffer.clear();
      too_long = skipping;
      return line;
    }
    char chunk[65536];
    const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
    // A signal interrupted the read before any data came, so it is tried again. Other errors are
    // treated like the end of input below.
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      m_end = true;
      continue;
    }
    if (skipping) {
      const std::string_view part(chunk, static_cast<std::size_t>(got));
      const std::size_t at = part.find('\n');
      if (at == std::string_view::npos) {
        continue;
      }
      // Puts the newline right after the kept part, so the search above ends the cut line there.
      // With a limit of 10 and 14 bytes buffered, 10 are kept; a chunk "xyz\nab" then adds "\nab",
      // the newline is found at 10, and "ab" starts the next line.
      m_buffer.append("\n");
      m_buffer.append(part.substr(at + 1));
      continue;
    }
    m_buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

void serve_mcp(LineSource& input, McpTools& tools, McpWrite write,
               const std::function<void(std::string_view)>& diagnostic) {
  McpServer server(tools, std::move(write), diagnostic);
  for (;;) {
    bool too_long = false;
    std::optional<std::string> line = input.next_line(too_long);
    if (!line) {
      break;
    }
    if (too_long) {
      if (diagnostic) {
        diagnostic("vantle mcp: a message longer than the limit was dropped");
      }
      // The byte is not valid JSON, so handle replies with a null id. The id of the dropped
      // message is unknown, as only its beginning was kept.
      server.handle("\x01"); // answers the parse error
      continue;
    }
    server.handle(*line);
  }
  // At the end of input, slow calls still running are cancelled and get no answer. This returns
  // once their threads have ended.
  server.finish();
}

} // namespace vantle
