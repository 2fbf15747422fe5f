// `vantle mcp`: the Model Context Protocol over standard input and output.
// JSON-RPC 2.0, one message per line. The protocol revisions negotiated with
// `initialize` (2025-11-25, 2025-06-18, 2025-03-26, 2024-11-05) and the one
// that declares its revision on every request (2026-07-28, found through
// `server/discover`) are served side by side; what a result holds follows
// the revision the request is answered under.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace vantle {

// The revisions answered through `initialize`, newest first.
inline constexpr std::array<std::string_view, 4> k_mcp_legacy_revisions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                                           "2024-11-05"};
// The revision whose requests carry their own version and capabilities.
inline constexpr std::string_view k_mcp_modern_revision = "2026-07-28";

// JSON-RPC's standard error codes, and the one the 2026-07-28 revision adds
// for a protocol version the server does not speak.
inline constexpr int k_parse_error = -32700;
inline constexpr int k_invalid_request = -32600;
inline constexpr int k_method_not_found = -32601;
inline constexpr int k_invalid_params = -32602;
inline constexpr int k_internal_error = -32603;
inline constexpr int k_unsupported_protocol_version = -32022;

// The _meta keys of the 2026-07-28 request envelope and result.
inline constexpr const char* k_meta_protocol_version = "io.modelcontextprotocol/protocolVersion";
inline constexpr const char* k_meta_client_capabilities = "io.modelcontextprotocol/clientCapabilities";
inline constexpr const char* k_meta_server_info = "io.modelcontextprotocol/serverInfo";

// Whether a revision is at least another one (both "YYYY-MM-DD").
bool mcp_revision_at_least(std::string_view revision, std::string_view than);

// One tools/call while it runs.
struct McpCall {
  std::string name;
  Json arguments = Json::object();
  // The revision the answer is given under.
  std::string revision;
  // Set when the client cancelled the request (or the input ended); a tool
  // that sees it returns soon, and its answer is not sent.
  const std::atomic<bool>* cancelled = nullptr;
  // Sends notifications/progress when the client asked for them (it gave a
  // progress token); nothing otherwise. Progress must grow with each call.
  std::function<void(double progress, std::optional<double> total, const std::string& message)> progress;
  bool wants_progress = false;
};

// What the server offers: a fixed list of tools.
class McpTools {
public:
  virtual ~McpTools() = default;
  // Every tool in its newest form: name, title, description, inputSchema,
  // outputSchema, annotations. The server drops what a revision lacks.
  virtual Json tools() = 0;
  // Runs one tool (a name from `tools`). The result is a CallToolResult in
  // its newest form: content, structuredContent, isError. A tool's failure
  // is a result with isError, never an exception.
  virtual Json call(McpCall& call) = 0;
  // Whether the tool may run for long: such calls get a thread of their own,
  // the others run on the reader's.
  virtual bool slow(const std::string& /*name*/) { return true; }
};

// Where the server's lines go; one call writes one whole line.
using McpWrite = std::function<void(std::string_view line)>;

class McpServer {
public:
  McpServer(McpTools& tools, McpWrite write, std::function<void(std::string_view)> diagnostic = {});
  ~McpServer();
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;

  // Handles one line of input (without its line feed). Answers at once
  // whatever is answered at once; a tools/call of a slow tool runs on its
  // own thread and answers when it ends.
  void handle(std::string_view line);
  // The end of input: cancels every call still running and waits for them.
  void finish();
  // The calls running now (for tests).
  std::size_t running();

private:
  struct Running;
  struct Answer;
  std::optional<Json> handle_message(const Json& message, bool in_batch);
  std::optional<Json> handle_request(const Json& id, const std::string& method, const Json& params, bool in_batch);
  void handle_notification(const std::string& method, const Json& params);
  Json call_tool(const Json& id, const Json& params, const std::string& revision, bool in_batch, bool& deferred);
  void send(const Json& message);
  void reap();

  McpTools& m_tools;
  McpWrite m_write;
  std::function<void(std::string_view)> m_diagnostic;
  std::mutex m_write_mutex;
  std::mutex m_mutex;
  // The revision agreed by `initialize`, if any.
  std::optional<std::string> m_revision;
  std::vector<std::shared_ptr<Running>> m_running;
};

// Reads standard input line by line: a small interface so that tests can
// feed lines.
class LineSource {
public:
  virtual ~LineSource() = default;
  // The next line without its line feed (and without a carriage return
  // before it); nothing at the end of input. A line longer than `limit`
  // bytes is returned cut to that length with `too_long` set.
  virtual std::optional<std::string> next_line(bool& too_long) = 0;
};

// A file descriptor read with read(2).
class FdLineSource final : public LineSource {
public:
  explicit FdLineSource(int fd, std::size_t limit = 64u << 20) : m_fd(fd), m_limit(limit) {}
  std::optional<std::string> next_line(bool& too_long) override;

private:
  int m_fd;
  std::size_t m_limit;
  std::string m_buffer;
  bool m_end = false;
};

// Serves until the end of input; then cancels what still runs and returns.
void serve_mcp(LineSource& input, McpTools& tools, McpWrite write,
               const std::function<void(std::string_view)>& diagnostic);

} // namespace vantle
