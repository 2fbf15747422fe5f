// The MCP server's tools on the command line's own bodies: the same JSON and
// the same words as `state`, `list`, `status`, `watch` and `unwatch`.
#include "cli/mcp_commands.h"

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "agents/mcp_tools.h"
#include "store/config.h"
#include "support/fakes.h"
#include "support/temp.h"

namespace vantle {
namespace {

// Sends tool calls to VantleTools through a CommandLineMcpCommands and compares the JSON that
// comes back. The helper call() wraps a name and its arguments in an McpCall that points at the
// fixture's own cancelled flag, which stays false. Successful calls are read from
// structuredContent, the failed one from isError and its first text entry.
class McpCommandsTest : public ::testing::Test {
protected:
  Json call(const std::string& name, const Json& arguments) {
    McpCall call;
    call.name = name;
    call.arguments = arguments;
    call.revision = "2025-11-25";
    call.cancelled = &cancelled;
    return tools.call(call);
  }

  test::TestHome home;
  Config config;
  test::FakeClock clock;
  std::unique_ptr<McpWaiter> waiter = engine_waiter(clock, nullptr);
  CommandLineMcpCommands commands{config};
  std::atomic<bool> cancelled{false};
  // Declared last because it is built from config, clock, waiter and commands: members are
  // initialized in the order of declaration and destroyed in reverse.
  VantleTools tools{config, clock, *waiter, commands, McpToolSettings{50, 5}};
};

TEST_F(McpCommandsTest, StateAndListGiveTheCommandsJsonOrTheirWords) {
  const Json missing = call("state", {{"ref", "not a ref at all"}});
  EXPECT_EQ(missing["isError"], true);
  EXPECT_EQ(missing["content"][0]["text"].get<std::string>().rfind("vantle: cannot read", 0), 0u)
      << missing["content"][0]["text"];
  const Json list = call("list", {{"all", true}});
  EXPECT_FALSE(list.value("isError", false));
  EXPECT_EQ(list["structuredContent"], Json({{"prs", Json::array()}}));
  EXPECT_EQ(list["content"][0]["text"], "[]");
  // No daemon status was written in this home, so the tool reports unhealthy as an ordinary
  // result.
  const Json status = call("status", Json::object());
  EXPECT_EQ(status["structuredContent"]["healthy"], false);
  const Json watched = call("watch", {{"refs", {"acme/web#12"}}});
  EXPECT_EQ(watched["structuredContent"], Json({{"watching", {"acme/web#12"}}}));
  const Json unwatched = call("unwatch", {{"refs", {"acme/web#12"}}});
  EXPECT_EQ(unwatched["structuredContent"], Json({{"unwatched", {"acme/web#12"}}}));
}

} // namespace
} // namespace vantle
