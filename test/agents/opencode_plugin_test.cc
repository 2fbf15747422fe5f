// The OpenCode plugin names the program install-hook chose as a JavaScript
// string literal.
#include "agents/opencode_plugin.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(OpenCodePlugin, RunsTheProgramGivenAsAStringLiteral) {
  const std::string plugin(opencode_plugin());
  const std::string call = "spawnSync(\"vantle\",";
  ASSERT_NE(plugin.find(call), std::string::npos) << "the plugin no longer runs spawnSync(\"vantle\", ...)";
  const struct {
    std::string program;
    std::string literal; // empty: the plugin as it is
  } cases[] = {
      {"vantle", ""},
      {"/home/ann/.local/bin/vantle", R"("/home/ann/.local/bin/vantle")"},
      {"/opt/my tools/vantle", R"("/opt/my tools/vantle")"},
      {"/tmp/a\"b\\c/vantle", R"("/tmp/a\"b\\c/vantle")"},
      {"/tmp/line\nfeed`${x}'/vantle", R"("/tmp/line\nfeed`${x}'/vantle")"},
      {"/tmp/\xc3\xa9\xe2\x80\xa8/vantle", R"("/tmp/\u00e9\u2028/vantle")"},
      {"/tmp/\xff/vantle", ""}, // not UTF-8: no literal names it
  };
  for (const auto& c : cases) {
    const std::string out = opencode_plugin_running(c.program);
    if (c.literal.empty()) {
      EXPECT_EQ(out, plugin) << c.program;
      continue;
    }
    std::string expected = plugin;
    expected.replace(expected.find(call), call.size(), "spawnSync(" + c.literal + ",");
    EXPECT_EQ(out, expected) << c.program;
    EXPECT_EQ(out.rfind(k_opencode_plugin_mark, 0), 0u);
  }
}

} // namespace
} // namespace vantle
