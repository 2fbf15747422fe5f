/*
 * Checks the record of where each agent has registered the MCP server, and the hint that rests on
 * it. Registrations are noted and removed through note_mcp_registration and read back with
 * mcp_registered, all on one file in the test's home. That file may also hold broken text, which
 * has to read as not registered.
 */
#include "agents/refusal_hint.h"

#include <gtest/gtest.h>

#include "support/temp.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

TEST(RefusalHint, ARegistrationCountsForItsAgentAndWhereItWasMade) {
  test::TestHome home;
  EXPECT_FALSE(mcp_registered("claude", "/src/app")); // no record yet
  ASSERT_TRUE(note_mcp_registration("claude", fs::path("/src/app"), true).ok());
  ASSERT_TRUE(note_mcp_registration("codex", std::nullopt, true).ok());
  struct Case {
    std::string_view agent;
    const char* cwd;
    bool registered;
  };
  // A project registration covers its directory and everything below, compared by whole path
  // parts: /src/app/lib/deep matches, /src/apple does not. The codex one was made without a
  // directory, so it holds anywhere, even for an empty cwd.
  const Case cases[] = {
      {"claude", "/src/app", true},  {"claude", "/src/app/lib/deep", true},
      {"claude", "/src/app/", true}, {"claude", "/src/apple", false}, // a sibling whose name starts the same
      {"claude", "/src", false},     {"claude", "/", false},
      {"claude", "", false},         {"gemini", "/src/app", false},
      {"codex", "/anywhere", true},  {"codex", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mcp_registered(c.agent, c.cwd), c.registered) << c.agent << " " << c.cwd;
  }
  // Registering twice keeps one record; removing it ends it.
  ASSERT_TRUE(note_mcp_registration("claude", fs::path("/src/app"), true).ok());
  ASSERT_TRUE(note_mcp_registration("claude", fs::path("/src/app"), false).ok());
  EXPECT_FALSE(mcp_registered("claude", "/src/app"));
  ASSERT_TRUE(note_mcp_registration("codex", std::nullopt, false).ok());
  EXPECT_FALSE(mcp_registered("codex", "/anywhere"));
}

TEST(RefusalHint, ABrokenRecordMeansNotRegisteredAndIsReplacedByTheNextNote) {
  test::TestHome home;
  // Broken at four depths: unfinished JSON, a top level that is no object, an agent that is no
  // object, and fields of the wrong type.
  for (const char* text : {"{", "[]", R"({"claude": 1})", R"({"claude": {"projects": "/src/app", "user": "yes"}})"}) {
    SCOPED_TRACE(text);
    test::write_file(mcp_agents_path(), text);
    EXPECT_FALSE(mcp_registered("claude", "/src/app"));
    EXPECT_EQ(refusal_hint("claude"), std::nullopt);
    ASSERT_TRUE(note_mcp_registration("claude", fs::path("/src/app"), true).ok());
    EXPECT_TRUE(mcp_registered("claude", "/src/app"));
  }
}

TEST(RefusalHint, TheLineNamesTheToolAndTheLimit) {
  EXPECT_EQ(mcp_refusal_line(1790),
            "vantle's MCP server is in your tool list: call its `wait` tool (ref, until) instead of looping or "
            "running `vantle wait` in the shell. It waits without calling GitHub, up to 1790 s per call, and answers "
            "still_waiting when you should call it again.");
  EXPECT_NE(mcp_refusal_line(50).find("up to 50 s per call"), std::string::npos);
}

} // namespace
} // namespace vantle
