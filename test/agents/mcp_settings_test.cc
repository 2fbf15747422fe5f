/*
 * Checks how vantle's MCP server is added to and removed from the settings files of the agents,
 * working on text alone and touching no file. Each edit takes the old text and gives back a new
 * text with a kind (changed, unchanged, remove_file), or an error that says what is wrong. The
 * JSON agents share one set of tests driven by a table, while Codex with its TOML has its own at
 * the end. Throughout, adding twice changes nothing, removing brings back the person's text byte
 * for byte, and what vantle did not write is left alone or refused.
 */
#include "agents/mcp_settings.h"

#include <gtest/gtest.h>

#include "agents/hook_agents.h"

namespace vantle {
namespace {

// The expected entries below and the Codex block spell this path out, so it can only change
// together with them.
constexpr std::string_view k_program = "/opt/bin/vantle";

// Each agent's file as the agent reads it: where the servers are, and
// vantle's entry there, written out by hand.
struct AgentCase {
  std::string_view agent;
  std::string_view user_file;
  std::string_view project_file;
  const char* servers;
  const char* entry; // JSON; for Codex the table's values
  // Whether the agent accepts comments in its JSON. It decides what users_file() writes, and a
  // comment in a file of an agent without them is an error.
  bool comments;
};

// The shapes differ in more than names: Codex gives its timeout in seconds, 1800, where others
// write 1800000 milliseconds; opencode puts program and arguments into one array; cursor gets
// neither a timeout nor --max-wait. Where the timeout is half an hour, --max-wait 1790 stays 10
// below its 1800 seconds.
const AgentCase k_cases[] = {
    {"claude", "~/.claude.json", ".mcp.json", "mcpServers",
     R"({"type":"stdio","command":"/opt/bin/vantle","args":["mcp","--max-wait","1790"],"timeout":1800000})", false},
    {"codex", "~/.codex/config.toml", ".codex/config.toml", "mcp_servers",
     R"({"command":"/opt/bin/vantle","args":["mcp","--max-wait","1790"],"tool_timeout_sec":1800})", false},
    {"gemini", "~/.gemini/settings.json", ".gemini/settings.json", "mcpServers",
     R"({"command":"/opt/bin/vantle","args":["mcp","--max-wait","1790"],"timeout":1800000})", true},
    {"copilot", "~/.copilot/mcp-config.json", ".github/mcp.json", "mcpServers",
     R"({"type":"local","command":"/opt/bin/vantle","args":["mcp","--max-wait","1790"],"tools":["*"],"timeout":1800000})",
     false},
    {"cursor", "~/.cursor/mcp.json", ".cursor/mcp.json", "mcpServers",
     R"({"command":"/opt/bin/vantle","args":["mcp"]})", false},
    {"qwen", "~/.qwen/settings.json", ".qwen/settings.json", "mcpServers",
     R"({"command":"/opt/bin/vantle","args":["mcp","--max-wait","1790"],"timeout":1800000})", true},
    {"opencode", "~/.config/opencode/opencode.json", "opencode.json", "mcp",
     R"({"type":"local","command":["/opt/bin/vantle","mcp","--max-wait","1790"],"timeout":60000})", true},
};

// Accepts comments for every agent and throws on other bad JSON. It is only for comparing values;
// whether an agent allows comments is tested through the edits themselves.
Json read(std::string_view text) { return Json::parse(text, nullptr, true, /*ignore_comments=*/true); }

// A failed edit is recorded with the agent's name and replaced by an empty one, so a loop over the
// agents goes on to the next.
SettingsEdit edit_ok(Result<SettingsEdit, std::string> edit, std::string_view agent) {
  EXPECT_TRUE(edit.ok()) << agent << ": " << (edit ? "" : edit.error());
  return edit ? *edit : SettingsEdit{};
}

std::string add(std::string_view agent, std::string_view text, std::string_view program = k_program) {
  return edit_ok(add_vantle_mcp(mcp_settings(agent), text, program), agent).text;
}

// A file the person wrote: other servers and settings, comments where the
// agent reads them.
std::string users_file(const AgentCase& c) {
  // The members before and after the servers, and the number 2.50, are there to expose an edit
  // that parses the file and writes it out again: the number would come back as 2.5.
  const std::string comment = c.comments ? "  // shared with the team\n" : "";
  if (c.agent == "opencode") {
    return "{\n" + comment +
           "  \"theme\": \"dark\",\n  \"mcp\": {\n    \"fs\": {\"type\": \"local\", \"command\": [\"fs-mcp\"]}\n  "
           "},\n  \"zz\": [1, 2.50]\n}\n";
  }
  return "{\n" + comment + "  \"theme\": \"dark\",\n  \"" + c.servers +
         "\": {\n    \"fs\": {\"command\": \"fs-mcp\", \"args\": []}," + (c.comments ? " // the files" : "") +
         "\n    \"db\": {\"command\": \"db\"}\n  },\n  \"zz\": [1, 2.50]\n}\n";
}

TEST(McpSettings, EachAgentsRowNamesItsFiles) {
  // An agent added to k_hook_agents needs a row in k_cases, or this stops the test.
  ASSERT_EQ(std::size(k_cases), k_hook_agents.size());
  for (const AgentCase& c : k_cases) {
    const McpSettings& s = mcp_settings(c.agent);
    EXPECT_EQ(s.user_file, c.user_file) << c.agent;
    EXPECT_EQ(s.project_file, c.project_file) << c.agent;
    EXPECT_EQ(s.servers, c.servers) << c.agent;
    EXPECT_EQ(s.comments, c.comments) << c.agent;
  }
}

TEST(McpSettings, NewJsonFilesHoldVantlesEntryInEachAgentsShape) {
  for (const AgentCase& c : k_cases) {
    if (c.agent == "codex") {
      continue;
    }
    SCOPED_TRACE(c.agent);
    const std::string text = add(c.agent, "");
    // Compares the whole document, so any extra member beside vantle's entry fails too.
    EXPECT_EQ(read(text), Json({{c.servers, {{"vantle", read(c.entry)}}}}));
    EXPECT_EQ(text.back(), '\n');
    // Idempotent, whatever the white space.
    EXPECT_EQ(edit_ok(add_vantle_mcp(mcp_settings(c.agent), text, k_program), c.agent).kind,
              SettingsEdit::Kind::unchanged);
    // A file of white space alone counts as an empty one and gives the same text.
    EXPECT_EQ(add(c.agent, " \n"), text);
    // Removing it leaves an empty object, not a file the agent cannot read.
    const SettingsEdit removed = edit_ok(remove_vantle_mcp(mcp_settings(c.agent), text), c.agent);
    EXPECT_EQ(removed.kind, SettingsEdit::Kind::changed);
    EXPECT_EQ(read(removed.text), Json::object());
  }
}

TEST(McpSettings, UsersFilesKeepEveryByteAndUninstallRestoresThem) {
  for (const AgentCase& c : k_cases) {
    if (c.agent == "codex") {
      continue;
    }
    SCOPED_TRACE(c.agent);
    const McpSettings& s = mcp_settings(c.agent);
    // Four starting points: a full file with other servers, one without the servers member, an
    // empty object, and one with CRLF line ends. In the second and third the install has to create
    // the servers member, and the removal has to take it out again.
    for (const std::string& original :
         {users_file(c), std::string("{\"theme\": \"dark\"}"), std::string("{}\n"),
          std::string("{\r\n  \"") + c.servers + "\": {\r\n    \"a\": {\"command\": \"a\"}\r\n  }\r\n}\r\n"}) {
      SCOPED_TRACE(original);
      const std::string installed = add(c.agent, original);
      // The expectation is the person's own document plus one entry, so a lost or altered setting
      // shows up as a difference.
      Json expected = read(original);
      expected[c.servers]["vantle"] = read(c.entry);
      EXPECT_EQ(read(installed), expected);
      if (c.comments && original == users_file(c)) {
        EXPECT_NE(installed.find("  // shared with the team\n"), std::string::npos);
      }
      if (original.find("\r\n") != std::string::npos) {
        // The first line feed must directly follow the first carriage return: in "{\r\n" they are
        // at 2 and 1.
        EXPECT_EQ(installed.find('\n', 0), installed.find("\r\n") + 1); // still CRLF
      }
      EXPECT_EQ(edit_ok(add_vantle_mcp(s, installed, k_program), c.agent).kind, SettingsEdit::Kind::unchanged);
      const SettingsEdit removed = edit_ok(remove_vantle_mcp(s, installed), c.agent);
      EXPECT_EQ(removed.kind, SettingsEdit::Kind::changed);
      // Compares text, not values, so spacing, comments and line ends have to come back as well.
      EXPECT_EQ(removed.text, original);
      EXPECT_EQ(edit_ok(remove_vantle_mcp(s, original), c.agent).kind, SettingsEdit::Kind::unchanged);
    }
  }
}

TEST(McpSettings, AnOlderEntryOfVantlesIsReplacedAndAStrangersIsRefused) {
  for (const AgentCase& c : k_cases) {
    if (c.agent == "codex") {
      continue;
    }
    SCOPED_TRACE(c.agent);
    const McpSettings& s = mcp_settings(c.agent);
    // Registered before from another path, with another limit.
    const std::string old = add(c.agent, users_file(c), "/usr/local/bin/vantle");
    // The entry is recognized as vantle's although its path differs, and is replaced, not added a
    // second time.
    const std::string now = add(c.agent, old);
    Json expected = read(users_file(c));
    expected[c.servers]["vantle"] = read(c.entry);
    EXPECT_EQ(read(now), expected);
    // Removal does not depend on the path either, so an entry registered from another place can
    // still be taken out.
    EXPECT_EQ(edit_ok(remove_vantle_mcp(s, old), c.agent).text, users_file(c));

    // A server named "vantle" that runs something else is the person's.
    const std::string stranger =
        c.agent == "opencode" ? R"({"mcp": {"vantle": {"command": ["other", "mcp"]}}})"
                              : std::string("{\"") + c.servers + "\": {\n\"vantle\": {\"command\": \"vantle-x\"}}}";
    // The name of the server does not make it vantle's; what it runs does. The command "vantle-x"
    // also shows that a matching beginning is not enough.
    Result<SettingsEdit, std::string> refused = add_vantle_mcp(s, stranger, k_program);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("line "), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find("does not run `vantle mcp`"), std::string::npos) << refused.error();
    // Unlike adding, removing is no error here: nothing of vantle's is in the file, so there is
    // nothing to do.
    EXPECT_EQ(edit_ok(remove_vantle_mcp(s, stranger), c.agent).kind, SettingsEdit::Kind::unchanged);
  }
}

TEST(McpSettings, UnreadableJsonIsRefusedWithItsPlace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"claude", "{\n  \"a\": 1,\n}"},                   // trailing comma
      {"claude", "{\n  // Claude reads no comments\n}"}, // comment where none is allowed
      {"cursor", "{\"mcpServers\": {}} x"},
      {"gemini", "{\n\n  \"mcpServers\": [1]\n}"}, // servers not an object
      {"opencode", "[]"},
      {"copilot", "{\"a\": 1, \"a\": 2}"}, // a repeated name
  };
  for (const auto& [agent, text] : cases) {
    SCOPED_TRACE(text);
    const Result<SettingsEdit, std::string> added = add_vantle_mcp(mcp_settings(agent), text, k_program);
    ASSERT_FALSE(added.ok());
    // Either wording will do, because a document such as [] is well formed and fails only for not
    // being an object.
    EXPECT_TRUE(added.error().find("line ") != std::string::npos || added.error().find("object") != std::string::npos)
        << added.error();
    // Removal reads the file just as strictly, so it never edits a text it could not parse.
    EXPECT_FALSE(remove_vantle_mcp(mcp_settings(agent), text).ok());
  }
  const Result<SettingsEdit, std::string> servers =
      add_vantle_mcp(mcp_settings("gemini"), "{\n\n  \"mcpServers\": [1]\n}", k_program);
  ASSERT_FALSE(servers.ok());
  EXPECT_EQ(servers.error(), "line 3: \"mcpServers\" is not an object");
}

// ---- Codex CLI's config.toml ----

const std::string k_block = "# vantle: added by `vantle install-mcp codex`; `vantle uninstall-mcp codex` removes it\n"
                            "[mcp_servers.vantle]\n"
                            "command = \"/opt/bin/vantle\"\n"
                            "args = [\"mcp\", \"--max-wait\", \"1790\"]\n"
                            "tool_timeout_sec = 1800\n";

// The block starts with a comment that marks it as vantle's, and it goes at the end of the file. A
// blank line sets it off from text that ends in a line break; text without one gets just the
// missing break. Removal has to tell these apart to restore the original exactly.
TEST(McpSettings, CodexGetsATableAppendedAndLosesExactlyIt) {
  const McpSettings& s = mcp_settings("codex");
  const std::string users = "# my settings\nmodel = \"o9\"\n\n[mcp_servers.fs]\ncommand = \"fs-mcp\" # files\n";
  const std::pair<std::string, std::string> cases[] = {
      {"", k_block},
      {users, users + "\n" + k_block},
      {"model = \"o9\"", "model = \"o9\"\n" + k_block}, // no line break at the end
      {"\n", "\n\n" + k_block},
  };
  for (const auto& [original, installed] : cases) {
    SCOPED_TRACE(original);
    EXPECT_EQ(add("codex", original), installed);
    EXPECT_EQ(edit_ok(add_vantle_mcp(s, installed, k_program), "codex").kind, SettingsEdit::Kind::unchanged);
    const SettingsEdit removed = edit_ok(remove_vantle_mcp(s, installed), "codex");
    EXPECT_EQ(removed.text, original);
    // If nothing is left after the removal, the caller is told to delete the file instead of
    // keeping an empty one.
    EXPECT_EQ(removed.kind, original.empty() ? SettingsEdit::Kind::remove_file : SettingsEdit::Kind::changed);
    EXPECT_EQ(edit_ok(remove_vantle_mcp(s, original), "codex").kind, SettingsEdit::Kind::unchanged);
  }
  // A file with CRLF line ends gets CRLF lines.
  const std::string crlf = "model = \"o9\"\r\n";
  const std::string installed = add("codex", crlf);
  EXPECT_NE(installed.find("[mcp_servers.vantle]\r\ncommand"), std::string::npos) << installed;
  EXPECT_EQ(edit_ok(remove_vantle_mcp(s, installed), "codex").text, crlf);
  // Tables after vantle's stay where they are when it goes.
  const std::string later = add("codex", users) + "[profiles.x]\nmodel = \"o1\"\n";
  // The blank line that came with the block goes with it, so the later table directly follows the
  // person's last line.
  EXPECT_EQ(edit_ok(remove_vantle_mcp(s, later), "codex").text, users + "[profiles.x]\nmodel = \"o1\"\n");
}

TEST(McpSettings, CodexReplacesItsOwnOlderTableInPlace) {
  const McpSettings& s = mcp_settings("codex");
  const std::string before = "model = \"o9\"\n\n";
  const std::string after = "\n[profiles.x]\nmodel = \"o1\"\n";
  // Built by the same function that writes the block, with another path, so it carries the mark
  // that makes it replaceable.
  const std::string old = before + vantle_mcp_toml_block(s, "/usr/local/bin/vantle", "\n") + after;
  // The new block takes the old one's place; moved to the end, it would land behind [profiles.x].
  EXPECT_EQ(add("codex", old), before + k_block + after);
}

TEST(McpSettings, CodexRefusesWhatItDidNotWriteAndWhatItCannotRead) {
  const McpSettings& s = mcp_settings("codex");
  struct Case {
    std::string text;
    bool add_fails;
    bool remove_fails;
    // Looked for in the error from adding only; for removal just success or failure is compared.
    std::string_view says;
  };
  // Ownership is stricter than in the JSON files: a table without the mark is refused even if it
  // runs `vantle mcp`, and so is a marked one with an added key, which a replacement or removal
  // would lose. With the inline table only adding fails, since there is nothing of vantle's to
  // remove.
  const Case cases[] = {
      {"model = \n", true, true, "line 1, column"},
      {"a = 1\n[x]\nb = [\n", true, true, "line 3"},
      // Someone's own table named vantle (codex mcp add writes no mark).
      {"\n[mcp_servers.vantle]\ncommand = \"vantle\"\nargs = [\"mcp\"]\n", true, true, "line 2: [mcp_servers.vantle]"},
      // A key added to vantle's table by hand.
      {k_block + "enabled = false\n", true, true, "[mcp_servers.vantle]"},
      // The servers as an inline table: nothing can be appended.
      {"mcp_servers = {fs = {command = \"fs\"}}\n", true, false, "cannot be added"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<SettingsEdit, std::string> added = add_vantle_mcp(s, c.text, k_program);
    EXPECT_EQ(!added.ok(), c.add_fails);
    if (!added.ok()) {
      EXPECT_NE(added.error().find(c.says), std::string::npos) << added.error();
    }
    const Result<SettingsEdit, std::string> removed = remove_vantle_mcp(s, c.text);
    EXPECT_EQ(!removed.ok(), c.remove_fails) << (removed ? removed->text : removed.error());
  }
}

} // namespace
} // namespace vantle
