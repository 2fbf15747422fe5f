// The tools of `vantle mcp`: the wait's answers for each way a wait ends,
// its cap and progress, and the command words of failures.
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agents/mcp_tools.h"
#include "store/config.h"
#include "support/fakes.h"
#include "support/temp.h"

namespace vantle {
namespace {

// A waiter that ends as told, after reporting the given seconds waited.
class FakeWaiter final : public McpWaiter {
public:
  McpWaitAnswer wait(const McpWaitRequest& request, const std::atomic<bool>&,
                     const std::function<void(double)>& progress) override {
    requests.push_back(request);
    for (double waited : ticks) {
      progress(waited);
    }
    return answer;
  }
  McpWaitAnswer answer;
  std::vector<double> ticks;
  std::vector<McpWaitRequest> requests;
};

struct Notes {
  std::vector<double> progress;
  std::vector<std::string> messages;
};

class McpToolsTest : public ::testing::Test {
protected:
  Json call(const std::string& name, const Json& arguments, Notes* notes = nullptr) {
    McpCall call;
    call.name = name;
    call.arguments = arguments;
    call.revision = "2025-11-25";
    call.cancelled = &cancelled;
    if (notes != nullptr) {
      call.wants_progress = true;
      call.progress = [notes](double progress, std::optional<double>, const std::string& message) {
        notes->progress.push_back(progress);
        notes->messages.push_back(message);
      };
    }
    return tools.call(call);
  }

  test::TestHome home;
  Config config;
  test::FakeClock clock;
  FakeWaiter waiter;
  std::atomic<bool> cancelled{false};
  VantleTools tools{config, clock, waiter, McpToolSettings{50, 5}};
};

TEST_F(McpToolsTest, EveryToolHasSchemasAndAnnotations) {
  const Json all = tools.tools();
  std::vector<std::string> names;
  for (const Json& tool : all) {
    names.push_back(tool["name"]);
    EXPECT_EQ(tool["inputSchema"]["type"], "object") << tool["name"];
    EXPECT_EQ(tool["outputSchema"]["type"], "object") << tool["name"];
    EXPECT_TRUE(tool["annotations"]["readOnlyHint"].is_boolean()) << tool["name"];
    EXPECT_TRUE(tool["description"].is_string()) << tool["name"];
  }
  EXPECT_EQ(names, (std::vector<std::string>{"state", "list", "watch", "unwatch", "status", "wait"}));
  EXPECT_EQ(all[2]["annotations"]["readOnlyHint"], false); // watch writes the watch list
  EXPECT_EQ(all[5]["annotations"]["readOnlyHint"], true);
}

TEST_F(McpToolsTest, TheWaitAnswersEachWayAWaitEnds) {
  struct Case {
    int status;
    std::string out;
    std::string err;
    double timeout;
    std::string outcome; // empty: an error result
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, "green: a/b#1 OPEN checks=SUCCESS\n", "", 10, "met", "green: a/b#1 OPEN checks=SUCCESS"},
      {3, "cannot reach merged: a/b#1 CLOSED\n", "", 10, "unreachable", "cannot reach merged: a/b#1 CLOSED"},
      {1, "timeout: a/b#1 OPEN checks=PENDING\n", "", 10, "timeout", "timeout: a/b#1 OPEN checks=PENDING"},
      {1, "timeout: a/b#1 OPEN checks=PENDING\n", "", 600, "still_waiting",
       "still waiting: a/b#1 OPEN checks=PENDING (this call ends after 50 s; call wait again, it costs no GitHub "
       "request)"},
      {4, "", "vantle daemon stopped polling while waiting\n", 10, "", "vantle daemon stopped polling while waiting"},
      {2, "", "unknown condition 'gren' (use: done, green)\n", 10, "", "unknown condition 'gren' (use: done, green)"},
  };
  for (const Case& c : cases) {
    waiter.answer = McpWaitAnswer{c.status, c.out, c.err};
    const Json result = call("wait", {{"ref", "a/b#1"}, {"until", "green"}, {"timeout", c.timeout}});
    EXPECT_EQ(result["content"][0]["text"], c.text) << c.out << c.err;
    if (c.outcome.empty()) {
      EXPECT_EQ(result["isError"], true);
      EXPECT_FALSE(result.contains("structuredContent"));
    } else {
      EXPECT_FALSE(result.value("isError", false));
      EXPECT_EQ(result["structuredContent"]["outcome"], c.outcome);
      EXPECT_EQ(result["structuredContent"]["exit_status"], c.status);
      EXPECT_TRUE(result["structuredContent"]["state"].is_null()); // no record in this home
    }
  }
}

TEST_F(McpToolsTest, TheTimeoutIsCappedByTheServersLimit) {
  struct Case {
    Json timeout;
    double given;
  };
  for (const Case& c : std::vector<Case>{{nullptr, 50}, {10, 10}, {0, 0}, {49.5, 49.5}, {3600, 50}}) {
    waiter.requests.clear();
    Json arguments = {{"ref", "a/b#1"}, {"until", "green,merged"}, {"env", "staging"}};
    if (!c.timeout.is_null()) {
      arguments["timeout"] = c.timeout;
    }
    call("wait", arguments);
    ASSERT_EQ(waiter.requests.size(), 1u);
    EXPECT_EQ(waiter.requests[0].timeout, c.given) << c.timeout;
    EXPECT_EQ(waiter.requests[0].until, "green,merged");
    EXPECT_EQ(waiter.requests[0].env, "staging");
  }
}

TEST_F(McpToolsTest, BadArgumentsAreToolErrorsThatNameTheArgument) {
  struct Case {
    std::string tool;
    Json arguments;
    std::string word;
  };
  for (const Case& c :
       std::vector<Case>{{"wait", Json::object(), "'ref'"},
                         {"wait", {{"ref", "a/b#1"}}, "'until'"},
                         {"wait", {{"ref", 5}, {"until", "green"}}, "'ref'"},
                         {"wait", {{"ref", "a/b#1"}, {"until", "green"}, {"timeout", -1}}, "'timeout'"},
                         {"wait", {{"ref", "a/b#1"}, {"until", "green"}, {"timeout", "5"}}, "'timeout'"},
                         {"state", Json::object(), "'ref'"},
                         {"state", {{"ref", "a/b#1"}, {"fresh", "yes"}}, "'fresh'"},
                         {"list", {{"all", 1}}, "'all'"},
                         {"watch", {{"refs", Json::array()}}, "'refs'"},
                         {"watch", {{"refs", {"a/b#1", 2}}}, "'refs'"},
                         {"unwatch", Json::object(), "'refs'"}}) {
    waiter.requests.clear();
    const Json result = call(c.tool, c.arguments);
    EXPECT_EQ(result["isError"], true) << c.tool << c.arguments;
    EXPECT_NE(result["content"][0]["text"].get<std::string>().find(c.word), std::string::npos)
        << result["content"][0]["text"];
    EXPECT_TRUE(waiter.requests.empty());
  }
}

TEST_F(McpToolsTest, ProgressComesEveryFewSecondsGrowingWithTheTimeLeft) {
  waiter.answer = McpWaitAnswer{1, "timeout: a/b#1 OPEN\n", ""};
  waiter.ticks = {1, 2, 4.9, 5, 5.5, 9, 10.2, 10.3, 15, 15};
  Notes notes;
  call("wait", {{"ref", "a/b#1"}, {"until", "green"}, {"timeout", 40}}, &notes);
  EXPECT_EQ(notes.progress, (std::vector<double>{5, 10, 15}));
  ASSERT_EQ(notes.messages.size(), 3u);
  EXPECT_NE(notes.messages[0].find("waiting for green"), std::string::npos) << notes.messages[0];
  EXPECT_NE(notes.messages[0].find("a/b#1"), std::string::npos) << notes.messages[0];
  EXPECT_NE(notes.messages[0].find("35 s left"), std::string::npos) << notes.messages[0];
  // Without a token nothing is reported.
  Notes none;
  call("wait", {{"ref", "a/b#1"}, {"until", "green"}, {"timeout", 40}});
  EXPECT_TRUE(none.progress.empty());
}

TEST_F(McpToolsTest, StateAndListGiveTheCommandsJsonOrTheirWords) {
  const Json missing = call("state", {{"ref", "not a ref at all"}});
  EXPECT_EQ(missing["isError"], true);
  EXPECT_EQ(missing["content"][0]["text"].get<std::string>().rfind("vantle: cannot read", 0), 0u)
      << missing["content"][0]["text"];
  const Json list = call("list", {{"all", true}});
  EXPECT_FALSE(list.value("isError", false));
  EXPECT_EQ(list["structuredContent"], Json({{"prs", Json::array()}}));
  EXPECT_EQ(list["content"][0]["text"], "[]");
  const Json status = call("status", Json::object());
  EXPECT_EQ(status["structuredContent"]["healthy"], false);
  const Json watched = call("watch", {{"refs", {"acme/web#12"}}});
  EXPECT_EQ(watched["structuredContent"], Json({{"watching", {"acme/web#12"}}}));
  const Json unwatched = call("unwatch", {{"refs", {"acme/web#12"}}});
  EXPECT_EQ(unwatched["structuredContent"], Json({{"unwatched", {"acme/web#12"}}}));
}

} // namespace
} // namespace vantle
