// The MCP server's protocol: framing, negotiation per revision, the standard
// errors, cancellation, progress and calls that run side by side.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agents/mcp_protocol.h"
#include "util/json.h"

namespace vantle {
namespace {

using namespace std::chrono_literals;

// Only catches a hang.
constexpr auto k_hang = 30s;

// Tools for the protocol alone: "echo" answers at once with its arguments;
// "block" runs until the test releases it or the call is cancelled, and
// reports progress 1, 2, 3 on the way.
class FakeTools final : public McpTools {
public:
  // Holds the optional fields of the tool shape too (title, outputSchema, annotations), so that a
  // field absent from an answer was left out by the server and not by the tool. "echo" comes
  // first, and the tests rely on that when they look at tools[0].
  Json tools() override {
    Json list = Json::array();
    for (const char* name : {"echo", "block"}) {
      list.push_back({{"name", name},
                      {"title", std::string("the ") + name + " tool"},
                      {"description", "a test tool"},
                      {"inputSchema", {{"type", "object"}}},
                      {"outputSchema", {{"type", "object"}}},
                      {"annotations", {{"readOnlyHint", true}}}});
    }
    return list;
  }
  // The tests need a call that is not slow to be answered before handle() returns, and a slow one
  // to leave handle() free while it runs. Marking "block" as not slow would stall the test inside
  // handle() until k_hang runs out.
  bool slow(const std::string& name) override { return name == "block"; }
  // "echo" returns its arguments twice, as compact text and as structured content, so a revision
  // without structuredContent still gets the data. Any other name takes the blocking path below.
  Json call(McpCall& call) override {
    if (call.name == "echo") {
      return {{"content", Json::array({{{"type", "text"}, {"text", to_compact(call.arguments)}}})},
              {"structuredContent", call.arguments}};
    }
    // Counted before anything can wait, so a test that polls this number knows the call is inside
    // the tool, where neither a release nor a cancellation has ended it yet.
    started.fetch_add(1);
    // An empty progress function means that nobody asked for progress, and the loop then ends at
    // once. The steps run before the wait, so all three are reported even if the test released the
    // tool beforehand.
    for (int step = 1; step <= 3 && call.progress; ++step) {
      call.progress(step, 3, "step " + std::to_string(step));
    }
    // Cancellation sets a flag and wakes nobody: look at it often.
    const auto deadline = std::chrono::steady_clock::now() + k_hang;
    // Taken only after the progress calls, so the server's output callback never runs while this
    // mutex is held.
    std::unique_lock lock(mutex);
    // Three ways out: release(), the call's cancel flag, or the deadline. The 10 ms wait bounds
    // how late a cancellation is noticed, while release() wakes the loop directly.
    while (!released && !call.cancelled->load() && std::chrono::steady_clock::now() < deadline) {
      changed.wait_for(lock, 10ms);
    }
    // Sticky over all calls of this object: once one call has seen its cancellation, a later call
    // that ends normally does not clear it. The lock is still held here, as the tests read the
    // flag under the same mutex.
    saw_cancel = saw_cancel || call.cancelled->load();
    // A cancelled call returns this ordinary result as well. That leaves it to the server to drop
    // the answer, which is what the cancellation test checks.
    return {{"content", Json::array({{{"type", "text"}, {"text", "released"}}})},
            {"structuredContent", {{"done", true}}}};
  }
  // Releases for good: released is never set back, so a "block" call that starts later passes
  // straight through its wait. A test that needs blocking again needs a new FakeTools.
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }

  // Atomic because the tests poll it without taking the mutex.
  std::atomic<int> started{0};
  std::mutex mutex;
  std::condition_variable changed;
  // This flag and saw_cancel are plain bools, read and written under mutex only.
  bool released = false;
  bool saw_cancel = false;
};

// Runs one server over FakeTools and collects each line it writes. The output callback can come
// from a thread of a long call, so lines is touched only under the fixture's own mutex, which is
// not the one in tools. Tests that need a second initialize build their own server, since one
// server accepts it once.
class Mcp : public ::testing::Test {
protected:
  Mcp()
      : server(tools, [this](std::string_view line) {
          std::lock_guard lock(mutex);
          lines.emplace_back(line);
          grew.notify_all();
        }) {}
  // The order matters: release() lets blocked calls end by themselves, then finish() leaves no
  // call running before the members go. A test may have called finish() already, so a second call
  // has to be harmless.
  ~Mcp() override {
    tools.release();
    server.finish();
  }

  // The messages written so far, parsed (each line must be one JSON value).
  std::vector<Json> messages() {
    std::lock_guard lock(mutex);
    std::vector<Json> out;
    for (const std::string& line : lines) {
      // One message per line is the framing, so a line break inside a message would split it in
      // two for the client.
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      std::optional<Json> parsed = parse_json_strict(line);
      EXPECT_TRUE(parsed.has_value()) << line;
      // A line that does not parse still takes a slot, as null, so that counts and positions agree
      // with lines.
      out.push_back(parsed.value_or(Json()));
    }
    return out;
  }
  // Waits until `count` lines were written.
  bool wait_for(std::size_t count) {
    // The count is of all lines since the fixture was built, not of new ones. After an initialize
    // and four calls, for example, it has to be 5. Returns false if the lines do not come within
    // k_hang.
    std::unique_lock lock(mutex);
    return grew.wait_for(lock, k_hang, [&] { return lines.size() >= count; });
  }
  // The one answer to a request sent now.
  Json ask(const std::string& line) {
    // Counts first, sends, then expects exactly one line more. This holds only while nothing else
    // writes: a "block" call in the background is fine as long as it has no progress token and is
    // not released during the ask.
    const std::size_t before = messages().size();
    server.handle(line);
    EXPECT_TRUE(wait_for(before + 1)) << line;
    std::vector<Json> all = messages();
    // wait_for accepts more lines than asked for, so this is the check that catches a second
    // answer.
    EXPECT_EQ(all.size(), before + 1) << line;
    return all.empty() ? Json() : all.back();
  }
  // Uses id 0, and its answer stays in lines as the first message, which later counts have to
  // include.
  Json initialize(const std::string& revision) {
    return ask(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" + revision +
               R"(","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})");
  }

  FakeTools tools;
  std::mutex mutex;
  std::condition_variable grew;
  std::vector<std::string> lines;
  // Declared last, so it is built after the tools, mutex and lines its callback uses, and
  // destroyed before them.
  McpServer server;
};

// A bare member without outer braces, to be spliced into a params object; after other members it
// needs a comma before it.
const std::string k_modern_meta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";

// The revision "2026-07-28" is known to the server but is not agreed on through initialize: asking
// for it gives "2025-11-25", just as the unknown "2099-01-01" does. Requests declare it one by one
// in their _meta instead.
TEST_F(Mcp, InitializeAgreesOnEachKnownRevisionAndOffersTheNewestForAnother) {
  struct Case {
    std::string asked;
    std::string agreed;
  };
  for (const Case& c : std::vector<Case>{{"2025-11-25", "2025-11-25"},
                                         {"2025-06-18", "2025-06-18"},
                                         {"2025-03-26", "2025-03-26"},
                                         {"2024-11-05", "2024-11-05"},
                                         {"2099-01-01", "2025-11-25"},
                                         {"2026-07-28", "2025-11-25"},
                                         {"", "2025-11-25"}}) {
    // A server agrees on a revision once, so each case needs its own.
    FakeTools fresh_tools;
    std::vector<std::string> out;
    // No lock around out: initialize is answered on the calling thread, before handle() returns.
    McpServer fresh(fresh_tools, [&](std::string_view line) { out.emplace_back(line); });
    fresh.handle(R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{"protocolVersion":")" + c.asked +
                 R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    ASSERT_EQ(out.size(), 1u) << c.asked;
    const Json answer = *parse_json_strict(out[0]);
    EXPECT_EQ(answer["id"], "a");
    EXPECT_EQ(answer["result"]["protocolVersion"], c.agreed) << c.asked;
    EXPECT_EQ(answer["result"]["serverInfo"]["name"], "vantle");
    // The capability has to be an object even when it has nothing to say; a missing or null member
    // would tell the client there are no tools.
    EXPECT_TRUE(answer["result"]["capabilities"]["tools"].is_object());
    // instructions came with 2025-03-26
    EXPECT_EQ(answer["result"].contains("instructions"), c.agreed >= "2025-03-26") << c.asked;
    // resultType belongs to the shapes of "2026-07-28", which initialize never agrees on.
    EXPECT_FALSE(answer["result"].contains("resultType"));
  }
}

// The same tools and the same call go through four servers that differ only in the agreed
// revision. What a revision does not know must be left out of both the tool list and the call
// result.
TEST_F(Mcp, ToolsAndResultsHoldOnlyWhatTheAgreedRevisionKnows) {
  struct Case {
    std::string revision;
    bool annotations;
    bool output_schema;
    bool structured;
  };
  for (const Case& c : std::vector<Case>{{"2025-11-25", true, true, true},
                                         {"2025-06-18", true, true, true},
                                         {"2025-03-26", true, false, false},
                                         {"2024-11-05", false, false, false}}) {
    FakeTools fresh_tools;
    std::vector<std::string> out;
    McpServer fresh(fresh_tools, [&](std::string_view line) { out.emplace_back(line); });
    fresh.handle(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + c.revision +
                 R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    fresh.handle(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    fresh.handle(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    fresh.handle(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"x":1}}})");
    // Four messages went in and three lines come out, because the initialized notification gets no
    // answer. So out[1] is the list and out[2] the call.
    ASSERT_EQ(out.size(), 3u) << c.revision;
    const Json list = *parse_json_strict(out[1]);
    ASSERT_EQ(list["result"]["tools"].size(), 2u);
    const Json& tool = list["result"]["tools"][0];
    EXPECT_EQ(tool["name"], "echo");
    EXPECT_TRUE(tool["inputSchema"].is_object());
    EXPECT_EQ(tool.contains("annotations"), c.annotations) << c.revision;
    EXPECT_EQ(tool.contains("outputSchema"), c.output_schema) << c.revision;
    // title shares the flag of outputSchema, since both appear from "2025-06-18" on.
    EXPECT_EQ(tool.contains("title"), c.output_schema) << c.revision;
    EXPECT_FALSE(list["result"].contains("resultType"));
    const Json call = *parse_json_strict(out[2]);
    // The text content is there in every revision; only structuredContent depends on it.
    EXPECT_EQ(call["result"]["content"][0]["text"], R"({"x":1})");
    EXPECT_EQ(call["result"].contains("structuredContent"), c.structured) << c.revision;
  }
}

// No initialize is sent here. Each request names its revision in _meta, and the server picks the
// shape of the answer request by request.
TEST_F(Mcp, DiscoverAndRequestsThatDeclareTheNewRevisionGetItsShapes) {
  const Json discover = ask(R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":{)" + k_modern_meta + "}}");
  const Json& result = discover["result"];
  EXPECT_EQ(result["resultType"], "complete");
  ASSERT_TRUE(result["supportedVersions"].is_array());
  EXPECT_EQ(result["supportedVersions"][0], "2026-07-28");
  // The new revision plus the four that initialize can agree on, newest first.
  EXPECT_EQ(result["supportedVersions"].size(), 5u);
  EXPECT_TRUE(result["capabilities"]["tools"].is_object());
  EXPECT_EQ(result["_meta"]["io.modelcontextprotocol/serverInfo"]["name"], "vantle");
  EXPECT_TRUE(result["ttlMs"].is_number_integer());
  EXPECT_TRUE(result["cacheScope"] == "private" || result["cacheScope"] == "public");

  const Json list = ask(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{)" + k_modern_meta + "}}");
  EXPECT_EQ(list["result"]["resultType"], "complete");
  EXPECT_TRUE(list["result"]["ttlMs"].is_number_integer());
  EXPECT_TRUE(list["result"]["tools"][0].contains("outputSchema"));
  const Json ping = ask(R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{)" + k_modern_meta + "}}");
  // The same ping gives an empty object without the _meta envelope, as the end of this test shows.
  EXPECT_EQ(ping["result"], Json({{"resultType", "complete"}}));
  const Json call =
      ask(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"echo","arguments":{"y":2},)" +
          k_modern_meta + "}}");
  EXPECT_EQ(call["result"]["resultType"], "complete");
  EXPECT_EQ(call["result"]["structuredContent"], Json({{"y", 2}}));
  // Without the envelope the same server still answers the older way.
  const Json old = ask(R"({"jsonrpc":"2.0","id":5,"method":"ping"})");
  EXPECT_EQ(old["result"], Json::object());
}

TEST_F(Mcp, AnUnknownDeclaredRevisionIsRefusedWithTheSupportedList) {
  // The request itself is well formed, so its id comes back, and the error data lists what the
  // client could ask for instead.
  const Json answer = ask(
      R"({"jsonrpc":"2.0","id":7,"method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2099-01-01","io.modelcontextprotocol/clientCapabilities":{}}}})");
  EXPECT_EQ(answer["id"], 7);
  EXPECT_EQ(answer["error"]["code"], k_unsupported_protocol_version);
  EXPECT_EQ(answer["error"]["data"]["requested"], "2099-01-01");
  EXPECT_EQ(answer["error"]["data"]["supported"][0], "2026-07-28");
  // A known revision is not enough: without clientCapabilities the envelope is incomplete, which
  // is a fault of the params and not of the version.
  const Json no_capabilities = ask(
      R"({"jsonrpc":"2.0","id":8,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})");
  EXPECT_EQ(no_capabilities["error"]["code"], k_invalid_params);
}

TEST_F(Mcp, StandardErrorsCarryTheirCodeAndTheRequestIdWhereItCanBeRead) {
  struct Case {
    std::string line;
    int code;
    Json id;
  };
  // The id is null when the text does not parse, when the message is no single object, or when the
  // id is neither a string nor an integer (1.5, null, true). A repeated "id" is a parse error. The
  // NUL is added as a char because a plain literal would end there and the server would see a
  // shorter line.
  const std::vector<Case> cases = {
      {"not json", k_parse_error, nullptr},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping")", k_parse_error, nullptr},
      {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"ping"})", k_parse_error, nullptr},
      {std::string(R"({"jsonrpc":"2.0","id":1,"method":"pi)") + '\0' + R"(ng"})", k_parse_error, nullptr},
      {R"("text")", k_invalid_request, nullptr},
      {R"([])", k_invalid_request, nullptr},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", k_invalid_request, nullptr},
      {R"({"jsonrpc":"2.0","id":1})", k_invalid_request, 1},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", k_invalid_request, 1},
      {R"({"id":1,"method":"ping"})", k_invalid_request, 1},
      {R"({"jsonrpc":"2.0","id":1,"method":5})", k_invalid_request, 1},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", k_invalid_request, nullptr},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", k_invalid_request, nullptr},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", k_invalid_request, nullptr},
      {R"({"jsonrpc":"2.0","id":"x","method":"resources/list"})", k_method_not_found, "x"},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":[1]})", k_invalid_params, 2},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{}})", k_invalid_params, 3},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"nope"}})", k_invalid_params, 4},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo","arguments":[]}})", k_invalid_params,
       5},
      {R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":{}})", k_invalid_params, 6},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":{"cursor":3}})", k_invalid_params, 7},
  };
  // All cases go to one server, so each also shows that the bad lines before it did no lasting
  // harm.
  for (const Case& c : cases) {
    const Json answer = ask(c.line);
    EXPECT_EQ(answer["jsonrpc"], "2.0") << c.line;
    EXPECT_EQ(answer["error"]["code"], c.code) << c.line;
    EXPECT_TRUE(answer["error"]["message"].is_string()) << c.line;
    EXPECT_EQ(answer["id"], c.id) << c.line;
    EXPECT_FALSE(answer.contains("result")) << c.line;
  }
}

TEST_F(Mcp, NotificationsResponsesAndBlankLinesGetNoAnswer) {
  for (const char* line :
       {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
        R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":1,"progress":1}})",
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})",
        R"({"jsonrpc":"2.0","method":"no/such/notification"})", R"({"jsonrpc":"2.0","id":5,"result":{}})", "", "   "}) {
    server.handle(line);
  }
  // The closing ping adds to this: ask() wants exactly one new line, so an answer that came late
  // to one of these would be noticed there.
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":1,"method":"ping"})")["result"], Json::object());
}

TEST_F(Mcp, ASecondInitializeIsRefused) {
  EXPECT_EQ(initialize("2025-06-18")["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(initialize("2025-11-25")["error"]["code"], k_invalid_request);
}

TEST_F(Mcp, BatchesAreAnsweredTogetherUnderTheRevisionThatHasThem) {
  // Only this revision has batches; the table of errors above shows an array refused when it was
  // not agreed on.
  initialize("2025-03-26");
  const Json answer = ask(
      R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"},{"jsonrpc":"2.0","id":2,"method":"nope"}])");
  ASSERT_TRUE(answer.is_array());
  // Three entries give two answers, in the order of the requests, because the notification in the
  // middle has none. ask() has already checked that they came as one line.
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[0]["id"], 1);
  EXPECT_EQ(answer[1]["error"]["code"], k_method_not_found);
}

TEST_F(Mcp, PingAndOtherCallsAreAnsweredWhileALongCallRuns) {
  initialize("2025-11-25");
  server.handle(R"({"jsonrpc":"2.0","id":"long","method":"tools/call","params":{"name":"block"}})");
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":2,"method":"ping"})")["id"], 2);
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo"}})")["id"], 3);
  // The echo call is over, so only "long" counts.
  EXPECT_EQ(server.running(), 1u);
  // The same id may not run twice at once.
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":"long","method":"tools/call","params":{"name":"block"}})")["error"]["code"],
            k_invalid_request);
  // Counted before the release. Afterwards the answer could already be in the count, and the wait
  // would look for one line too many.
  const std::size_t before = messages().size();
  tools.release();
  ASSERT_TRUE(wait_for(before + 1));
  const Json answer = messages().back();
  EXPECT_EQ(answer["id"], "long");
  EXPECT_EQ(answer["result"]["structuredContent"]["done"], true);
}

TEST_F(Mcp, SeveralLongCallsRunAtOnce) {
  initialize("2025-11-25");
  for (int i = 0; i < 4; ++i) {
    server.handle(R"({"jsonrpc":"2.0","id":)" + std::to_string(10 + i) +
                  R"(,"method":"tools/call","params":{"name":"block"}})");
  }
  const auto deadline = std::chrono::steady_clock::now() + k_hang;
  // None of the calls can leave the tool before release(), so a count of 4 proves that four are
  // inside it at the same time.
  while (tools.started.load() < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(tools.started.load(), 4);
  EXPECT_EQ(server.running(), 4u);
  tools.release();
  // One line from initialize and one for each of the four calls.
  ASSERT_TRUE(wait_for(5));
  std::vector<Json> ids;
  for (const Json& m : messages()) {
    ids.push_back(m["id"]);
  }
  for (int i = 0; i < 4; ++i) {
    // The calls finish in no fixed order, so each id is searched for instead of expected at a
    // position.
    EXPECT_NE(std::find(ids.begin(), ids.end(), Json(10 + i)), ids.end()) << i;
  }
}

TEST_F(Mcp, ACancelledCallStopsAndGetsNoAnswer) {
  initialize("2025-11-25");
  server.handle(R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"block"}})");
  const auto deadline = std::chrono::steady_clock::now() + k_hang;
  // Waits until the tool runs, so the cancellation meets a call in progress and not one still
  // starting.
  while (tools.started.load() < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // A cancellation of another id changes nothing.
  server.handle(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"d"}})");
  EXPECT_EQ(server.running(), 1u);
  server.handle(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"c","reason":"user"}})");
  // Uses up what is left of the same deadline, so the whole test waits k_hang at most.
  while (server.running() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(server.running(), 0u);
  {
    std::lock_guard lock(tools.mutex);
    EXPECT_TRUE(tools.saw_cancel);
  }
  // Gives the server one more exchange before the messages are searched for an answer to "c".
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":9,"method":"ping"})")["id"], 9);
  for (const Json& m : messages()) {
    EXPECT_NE(m["id"], "c") << to_compact(m);
  }
}

TEST_F(Mcp, TheEndOfInputCancelsWhatRuns) {
  initialize("2025-11-25");
  server.handle(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"block"}})");
  const auto before = std::chrono::steady_clock::now();
  // Nothing releases the tool here, so the call can end early only through its cancel flag. Ending
  // in less than k_hang rules out the tool's own deadline.
  server.finish();
  EXPECT_LT(std::chrono::steady_clock::now() - before, k_hang);
  EXPECT_EQ(server.running(), 0u);
  std::lock_guard lock(tools.mutex);
  EXPECT_TRUE(tools.saw_cancel);
}

TEST_F(Mcp, ProgressGoesOnlyToACallThatGaveAToken) {
  struct Case {
    std::string revision;
    std::string meta;
    std::size_t notes;
    bool message;
  };
  // The token may be a string or a number and has to come back unchanged. The message text is left
  // out for "2024-11-05". Each meta value begins with a comma because it is spliced in behind the
  // tool's name.
  for (const Case& c : std::vector<Case>{{"2025-11-25", R"(,"_meta":{"progressToken":"t1"})", 3, true},
                                         {"2024-11-05", R"(,"_meta":{"progressToken":7})", 3, false},
                                         {"2025-11-25", "", 0, false}}) {
    FakeTools fresh_tools;
    std::mutex m;
    std::vector<std::string> out;
    McpServer fresh(fresh_tools, [&](std::string_view line) {
      std::lock_guard lock(m);
      out.emplace_back(line);
    });
    fresh.handle(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + c.revision +
                 R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    fresh.handle(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"block")" + c.meta + "}}");
    fresh_tools.release();
    const auto deadline = std::chrono::steady_clock::now() + k_hang;
    while (fresh.running() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    // Called only after the polling above, since finish() cancels what still runs and would take
    // the answer away.
    fresh.finish();
    std::lock_guard lock(m);
    // The answer to the call has to be the last line: progress after it would refer to a request
    // that is already closed.
    EXPECT_EQ(parse_json_strict(out.back())->value("id", 0), 2) << c.revision;
    std::vector<Json> notes;
    for (const std::string& line : out) {
      const Json parsed = *parse_json_strict(line);
      if (parsed.contains("method")) {
        notes.push_back(parsed);
      }
    }
    ASSERT_EQ(notes.size(), c.notes) << c.revision << c.meta;
    double last = 0;
    for (const Json& note : notes) {
      EXPECT_EQ(note["method"], "notifications/progress");
      EXPECT_FALSE(note.contains("id"));
      // Turns the spliced text back into an object by dropping its comma:
      // {"_meta":{"progressToken":"t1"}}. The case without a token has no notes and does not get
      // here.
      EXPECT_EQ(note["params"]["progressToken"],
                json_at(*parse_json_strict("{" + c.meta.substr(1) + "}"), {"_meta", "progressToken"}));
      // Progress has to rise strictly, starting above 0: here 1, 2, 3.
      EXPECT_GT(note["params"]["progress"].get<double>(), last);
      last = note["params"]["progress"].get<double>();
      EXPECT_EQ(note["params"].contains("message"), c.message) << c.revision;
    }
  }
}

} // namespace
} // namespace vantle
