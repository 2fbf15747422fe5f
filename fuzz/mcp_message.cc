// The MCP server's message reader: any bytes, read as lines. Every line the
// server writes is one JSON-RPC message (or, for a batch, an array of them)
// of version "2.0"; every answer carries exactly one of result and error,
// an error's code is one the server uses, and an answer's id is null or an
// id the input sent.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agents/mcp_protocol.h"
#include "fuzz/support.h"
#include "util/json.h"

namespace {

class Tools final : public vantle::McpTools {
public:
  vantle::Json tools() override {
    return vantle::Json::array({{{"name", "echo"},
                                 {"description", "echo"},
                                 {"inputSchema", {{"type", "object"}}},
                                 {"outputSchema", {{"type", "object"}}},
                                 {"annotations", {{"readOnlyHint", true}}}},
                                {{"name", "slow"}, {"description", "slow"}, {"inputSchema", {{"type", "object"}}}}});
  }
  bool slow(const std::string& name) override { return name == "slow"; }
  vantle::Json call(vantle::McpCall& call) override {
    if (call.progress) {
      call.progress(1, 2, "half");
    }
    return {{"content", vantle::Json::array({{{"type", "text"}, {"text", "ok"}}})},
            {"structuredContent", call.arguments}};
  }
};

void check_answer(const vantle::Json& message, const std::set<std::string>& ids) {
  using namespace vantle;
  fuzz::require(message.is_object(), "a message is an object");
  fuzz::require(json_at(message, {"jsonrpc"}) == "2.0", "every message says jsonrpc 2.0");
  if (message.contains("method")) {
    fuzz::require(message["method"] == "notifications/progress", "the only notification is progress");
    fuzz::require(!message.contains("id"), "a notification has no id");
    return;
  }
  fuzz::require(message.contains("id"), "an answer has an id");
  fuzz::require(message.contains("result") != message.contains("error"), "an answer has result or error");
  const Json& id = message["id"];
  fuzz::require(id.is_null() || ids.count(to_compact(id)) == 1, "an answer's id is one the input sent");
  if (message.contains("error")) {
    const Json& code = json_at(message, {"error", "code"});
    static const std::set<int> codes = {k_parse_error,    k_invalid_request, k_method_not_found,
                                        k_invalid_params, k_internal_error,  k_unsupported_protocol_version};
    fuzz::require(code.is_number_integer() && codes.count(code.get<int>()) == 1, "a known error code");
    fuzz::require(json_at(message, {"error", "message"}).is_string(), "an error has a message");
  } else {
    fuzz::require(message["result"].is_object(), "a result is an object");
  }
}

// Every id the input could have sent, in the compact form answers use.
void collect_ids(const vantle::Json& value, std::set<std::string>& ids) {
  if (value.is_object()) {
    if (value.contains("id")) {
      ids.insert(vantle::to_compact(value["id"]));
    }
  } else if (value.is_array()) {
    for (const vantle::Json& element : value) {
      collect_ids(element, ids);
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantle::fuzz::isolate_environment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantle;
  const std::string_view text = fuzz::as_text(data, size);
  std::set<std::string> ids;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    if (std::optional<Json> parsed = parse_json_strict(line)) {
      collect_ids(*parsed, ids);
    }
    lines.emplace_back(line);
    start = end + 1;
  }
  std::mutex mutex;
  std::vector<std::string> written;
  Tools tools;
  {
    McpServer server(tools, [&](std::string_view out) {
      std::lock_guard lock(mutex);
      written.emplace_back(out);
    });
    for (const std::string& line : lines) {
      server.handle(line);
    }
    server.finish();
  }
  for (const std::string& out : written) {
    fuzz::require(out.find('\n') == std::string::npos, "one message a line");
    const std::optional<Json> message = parse_json_strict(out);
    fuzz::require(message.has_value(), "the server writes JSON the strict reader accepts");
    if (message->is_array()) {
      fuzz::require(!message->empty(), "a batch answer is not empty");
      for (const Json& element : *message) {
        check_answer(element, ids);
      }
    } else {
      check_answer(*message, ids);
    }
  }
  return 0;
}
