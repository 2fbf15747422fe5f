/*
 * Checks how vantle's hook entry is put into, recognized in and taken out of the agents' JSON
 * settings. The editing tests look up an agent's HookSettings, pass settings text through
 * add_vantle_hook, add_vantle_hook_as or remove_vantle_hook, and compare the kind and text of the
 * resulting SettingsEdit. Adding and removing are a pair: what one inserts the other must find
 * again and cut out without disturbing the bytes around it, so a change to the entry's layout has
 * to hold in both. The remaining tests cover the command-line matching and shell quoting that this
 * recognition rests on.
 */
#include "agents/hook_settings.h"

#include <gtest/gtest.h>

#include "agents/hook_agents.h"

namespace vantle {
namespace {

// The agents whose hooks live in a JSON settings file (all but OpenCode).
std::vector<std::string_view> json_agents() {
  // An empty event is what sets apart an agent without a JSON hook list, so an agent added to
  // k_hook_agents with an event joins the tests that loop over this list.
  std::vector<std::string_view> agents;
  for (std::string_view agent : k_hook_agents) {
    if (!hook_settings(agent).event.empty()) {
      agents.push_back(agent);
    }
  }
  return agents;
}

// Comments are skipped for every agent here, so a successful read does not show that the agent
// itself accepts them. Malformed text throws and so fails the test.
OrderedJson read(std::string_view text) { return OrderedJson::parse(text, nullptr, true, /*ignore_comments=*/true); }

// A failed add is recorded without ending the test, and the caller goes on with an empty string.
// Some case tables call this too, so such a failure shows up before their loop starts.
std::string added(std::string_view agent, std::string_view text) {
  Result<SettingsEdit, std::string> edit = add_vantle_hook(hook_settings(agent), text);
  EXPECT_TRUE(edit.ok()) << agent << ": " << (edit ? "" : edit.error());
  return edit ? edit->text : "";
}

TEST(HookSettings, NewFilesHoldOneEntryInEachAgentsShape) {
  // The expected JSON is compact because both sides are parsed before they are compared; the
  // layout of a new file is free except for its final newline.
  const std::pair<std::string_view, const char*> cases[] = {
      {"claude",
       R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"vantle hook claude"}]}]}})"},
      {"codex",
       R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"vantle hook codex"}]}]}})"},
      {"gemini",
       R"({"hooks":{"BeforeTool":[{"matcher":"run_shell_command","hooks":[{"type":"command","command":"vantle hook gemini"}]}]}})"},
      {"qwen",
       R"({"hooks":{"PreToolUse":[{"matcher":"run_shell_command","hooks":[{"type":"command","command":"vantle hook qwen"}]}]}})"},
      {"copilot",
       R"({"version":1,"hooks":{"preToolUse":[{"type":"command","bash":"vantle hook copilot","timeoutSec":30}]}})"},
      {"cursor", R"({"version":1,"hooks":{"beforeShellExecution":[{"command":"vantle hook cursor"}]}})"},
  };
  // Stops the test when an agent with a JSON file has no row here, as the loop below would
  // otherwise pass over it in silence.
  ASSERT_EQ(std::size(cases), json_agents().size());
  for (const auto& [agent, expected] : cases) {
    // A file of nothing but white space has to be treated like an empty one, not refused as
    // invalid JSON.
    for (const char* empty : {"", " \n"}) {
      const std::string text = added(agent, empty);
      EXPECT_EQ(read(text), read(expected)) << agent << ": " << text;
      EXPECT_EQ(text.back(), '\n') << agent;
    }
  }
}

// A user's file with hooks and settings of its own: vantle's entry goes last
// in the list, everything else stays, a second add changes nothing, and the
// removal gives back the file byte for byte.
TEST(HookSettings, KeepEverythingElseAndRoundTrip) {
  for (std::string_view agent : json_agents()) {
    const HookSettings& s = hook_settings(agent);
    // The neighbouring hook takes the shape the agent uses: a flat entry where there is no
    // matcher, otherwise a matcher with a nested hooks list. It is never vantle's, so the add must
    // insert and the removal must leave it alone.
    const std::string other_hook = s.matcher.empty()
                                       ? R"({"command": "audit.sh", "bash": "audit.sh"})"
                                       : R"({"matcher": "Edit", "hooks": [{"type": "command", "command": "fmt.sh"}]})";
    const std::string text = std::string("{\n") + (s.comments ? "  // my settings\n" : "") +
                             "  \"zeta\": {\"keep\": [1, 2.50, \"\\u00e9\"]},\n"
                             "  \"hooks\": {\n    \"Other\": [],\n    \"" +
                             std::string(s.event) + "\": [\n      " + other_hook +
                             "\n    ]\n  },\n  \"alpha\": true\n}\n";
    const std::string with = added(agent, text);
    ASSERT_NE(with, text) << agent;
    OrderedJson expected = read(text);
    // Appending to the parsed original states the whole expectation at once: the new entry is last
    // in the event's list and no other value differs.
    expected["hooks"][std::string(s.event)].push_back(vantle_hook_entry(s));
    EXPECT_EQ(read(with), expected) << agent << ":\n" << with;
    EXPECT_EQ(read(with).dump(), expected.dump()) << agent << ": member order"; // ordered_json keeps order
    if (s.comments) {
      EXPECT_NE(with.find("  // my settings\n"), std::string::npos) << with;
    }
    // Parsing turns 2.50 and 2.5 into the same number, so the comparisons above cannot notice a
    // reformatted value; only a search in the raw text can.
    EXPECT_NE(with.find("2.50"), std::string::npos) << "numbers stay as written";

    Result<SettingsEdit, std::string> again = add_vantle_hook(s, with);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->kind, SettingsEdit::Kind::unchanged) << agent;

    Result<SettingsEdit, std::string> removed = remove_vantle_hook(s, with);
    ASSERT_TRUE(removed.ok()) << agent;
    EXPECT_EQ(removed->kind, SettingsEdit::Kind::changed) << agent;
    EXPECT_EQ(removed->text, text) << agent;
  }
}

TEST(HookSettings, RemovalLeavesNoEmptyListsBehind) {
  // The rows show how far removal goes. An add to "{}" is undone to "{}", taking the created hooks
  // object along. A cursor file made from nothing keeps its version member, while a copilot file
  // made from nothing is to be deleted.
  const struct {
    const char* agent;
    std::string text;
    SettingsEdit::Kind kind;
    // Empty for remove_file and for unchanged alike: such an edit carries no text, so a caller
    // must look at the kind before writing anything.
    std::string after;
  } cases[] = {
      // Added to a file without hooks: removal restores it.
      {"claude", added("claude", "{\"model\": \"opus\"}\n"), SettingsEdit::Kind::changed, "{\"model\": \"opus\"}\n"},
      {"claude", added("claude", "{}"), SettingsEdit::Kind::changed, "{}"},
      {"cursor", added("cursor", ""), SettingsEdit::Kind::changed, "{\n  \"version\": 1\n}\n"},
      // Copilot's file is vantle's own: nothing else left, it goes.
      {"copilot", added("copilot", ""), SettingsEdit::Kind::remove_file, ""},
      {"copilot", added("copilot", "{\"version\": 1, \"hooks\": {\"sessionStart\": []}}"), SettingsEdit::Kind::changed,
       "{\"version\": 1, \"hooks\": {\"sessionStart\": []}}"},
      // Another hook in vantle's entry stays; so does the entry.
      {"gemini",
       R"({"hooks": {"BeforeTool": [{"matcher": "run_shell_command", "hooks": [{"type": "command", "command": "vantle hook gemini"}, {"type": "command", "command": "log.sh"}]}]}})",
       SettingsEdit::Kind::changed,
       R"({"hooks": {"BeforeTool": [{"matcher": "run_shell_command", "hooks": [{"type": "command", "command": "log.sh"}]}]}})"},
      // Every entry that runs vantle's hook for the agent goes, wherever
      // vantle is installed; other agents' entries stay.
      {"claude",
       R"({"hooks": {"PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "vantle hook claude"}]}, {"matcher": "*", "hooks": [{"type": "command", "command": "/opt/bin/vantle  hook claude"}]}, {"matcher": "Bash", "hooks": [{"type": "command", "command": "vantle hook codex"}]}]}})",
       SettingsEdit::Kind::changed,
       R"({"hooks": {"PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "vantle hook codex"}]}]}})"},
      // Nothing to remove.
      {"claude", R"({"hooks": {"PreToolUse": [{"matcher": "Bash", "hooks": [{"command": "vantle hook"}]}]}})",
       SettingsEdit::Kind::unchanged, ""},
      {"cursor", "", SettingsEdit::Kind::unchanged, ""},
  };
  for (const auto& c : cases) {
    Result<SettingsEdit, std::string> edit = remove_vantle_hook(hook_settings(c.agent), c.text);
    ASSERT_TRUE(edit.ok()) << c.text << ": " << edit.error();
    EXPECT_EQ(edit->kind, c.kind) << c.text;
    EXPECT_EQ(edit->text, c.after) << c.text;
  }
}

TEST(HookSettings, FilesThatCannotTakeTheEntryAreRefused) {
  const struct {
    const char* agent;
    const char* text;
    const char* message;
  } cases[] = {
      {"claude", "{\n  \"a\": 1,\n}", "line 2, column 9: a comma before a closing bracket"},
      {"claude", "{\"a\": 1, \"a\": 2}", "line 1, column 10: the member name \"a\" a second time"},
      {"claude", "// mine\n{}", "line 1, column 1: a comment"},
      {"gemini", "/* mine */ {\"hooks\": [] }", "line 1: \"hooks\" is not an object"},
      {"copilot", "{\"version\": 1,\n \"hooks\": {\"preToolUse\": {}}}",
       "line 2: \"hooks\".\"preToolUse\" is not a list"},
      {"cursor", "[]", "the file does not hold a JSON object"},
  };
  for (const auto& c : cases) {
    // Both functions have the same signature and must refuse the same files, so that a removal
    // never edits a file that an add would not touch.
    for (const auto& edit : {add_vantle_hook, remove_vantle_hook}) {
      Result<SettingsEdit, std::string> result = edit(hook_settings(c.agent), c.text);
      ASSERT_FALSE(result.ok()) << c.text;
      EXPECT_NE(result.error().find(c.message), std::string::npos) << result.error();
    }
  }
}

TEST(HookSettings, KnowsVantlesHookCommand) {
  // A match needs exactly three words, with any white space around them: a program whose last path
  // component is vantle, then hook, then the agent. Extra arguments, a longer program name or a
  // command in front make it someone else's.
  const std::pair<const char*, bool> cases[] = {
      {"vantle hook claude", true},
      {"  vantle\thook claude ", true},
      {"/home/me/.local/bin/vantle hook claude", true},
      {"vantle hook codex", false},
      {"vantle hook", false},
      {"vantle hook claude --x", false},
      {"novantle hook claude", false},
      {"vantle-dev hook claude", false},
      {"echo vantle hook claude", false},
      {"vantle hook claudex", false},
      {"", false},
  };
  for (const auto& [command, runs] : cases) {
    EXPECT_EQ(runs_vantle_hook(command, "claude"), runs) << command;
  }
}

// Uninstalling gives back the bytes that installing found: empty
// containers that were there stay, with their comments; a byte-order mark
// is kept; an absolute path in place of the bare name is recognized.
TEST(HookSettings, RemovalGivesBackTheBytesItFound) {
  const struct {
    const char* agent;
    std::string text;
    // The program as it stands in the command line, so a path with a space is already quoted here.
    const char* program;
  } cases[] = {
      {"claude", "{\"model\": \"x\", \"hooks\": {\"PreToolUse\": []}}", "vantle"},
      {"claude", "{\"model\": \"x\", \"hooks\": {}}", "vantle"},
      {"gemini", "{\n  // team settings\n  \"hooks\": {\n    // none yet\n  }\n}\n", "vantle"},
      {"gemini", "{\n  \"hooks\": {\n    \"BeforeTool\": [\n      // none yet\n    ]\n  }\n}\n", "vantle"},
      {"qwen", "{\"hooks\": {\"PreToolUse\": [], \"Stop\": []}}", "/opt/vantle/bin/vantle"},
      {"cursor", "{\"version\": 1, \"hooks\": {\"beforeShellExecution\": []}}", "'/home/me/my tools/vantle'"},
      {"copilot", "{\"version\": 1, \"hooks\": {\"preToolUse\": []}}", "vantle"},
      {"claude", "\xEF\xBB\xBF{\"model\": \"x\"}\n", "vantle"},
      {"claude", "\xEF\xBB\xBF", "vantle"},
      // vantle's hook under another matcher does not run for the shell: a
      // new entry goes in, and only that one comes out again.
      {"claude",
       R"({"hooks": {"PreToolUse": [{"matcher": "Edit", "hooks": [{"type": "command", "command": "vantle hook claude"}]}]}})",
       "vantle"},
  };
  for (const auto& c : cases) {
    const HookSettings& s = hook_settings(c.agent);
    Result<SettingsEdit, std::string> with = add_vantle_hook_as(s, c.text, c.program);
    ASSERT_TRUE(with.ok()) << c.text << ": " << with.error();
    ASSERT_EQ(with->kind, SettingsEdit::Kind::changed) << c.text;
    EXPECT_NE(with->text.find(hook_command_line(c.agent, c.program)), std::string::npos) << with->text;
    // A result of 0 from rfind with start 0 means that the text begins with the mark; later
    // occurrences are not considered.
    if (c.text.rfind("\xEF\xBB\xBF", 0) == 0) {
      EXPECT_EQ(with->text.rfind("\xEF\xBB\xBF", 0), 0u) << "the mark stays first";
    }
    // The second add names the bare program whatever the first one used. It must still find the
    // entry, or installing from another path would leave the agent with two hooks.
    Result<SettingsEdit, std::string> again = add_vantle_hook_as(s, with->text, "vantle");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->kind, SettingsEdit::Kind::unchanged) << with->text;
    Result<SettingsEdit, std::string> removed = remove_vantle_hook(s, with->text);
    ASSERT_TRUE(removed.ok()) << removed.error();
    // With only the mark there was no object to restore, so removal leaves the mark followed by
    // the remainder of a newly created file.
    if (c.text == "\xEF\xBB\xBF") {
      EXPECT_EQ(removed->text, "\xEF\xBB\xBF" + new_file_remainder(s));
    } else {
      EXPECT_EQ(removed->text, c.text) << with->text;
    }
  }
}

// Whether an entry counts is seen through add_vantle_hook: it answers unchanged if the entry
// already covers the agent's shell tool. A missing, empty or "*" matcher covers every tool, and
// "Edit|Bash|Write" is taken by whole alternatives, so "Bashful" does not count. The tool's name
// depends on the agent: "Bash" does nothing for gemini.
TEST(HookSettings, OnlyAnEntryTheAgentRunsForTheShellCounts) {
  const struct {
    const char* agent;
    const char* matcher; // nullptr: no matcher member
    bool counts;
  } cases[] = {
      {"claude", "Bash", true},
      {"claude", nullptr, true},
      {"claude", "", true},
      {"claude", "*", true},
      {"claude", "Edit|Bash|Write", true},
      {"claude", "Edit", false},
      {"claude", "Bashful", false},
      {"gemini", "run_shell_command", true},
      {"gemini", "Bash", false},
      {"qwen", "write_file", false},
  };
  for (const auto& c : cases) {
    const HookSettings& s = hook_settings(c.agent);
    // Starting from vantle's real entry leaves the matcher as the only difference, so a wrong
    // answer cannot come from the command.
    OrderedJson entry = vantle_hook_entry(s);
    if (c.matcher == nullptr) {
      entry.erase("matcher");
    } else {
      entry["matcher"] = c.matcher;
    }
    OrderedJson file;
    file["hooks"][std::string(s.event)] = OrderedJson::array({entry});
    Result<SettingsEdit, std::string> edit = add_vantle_hook(s, to_pretty(file));
    ASSERT_TRUE(edit.ok()) << edit.error();
    EXPECT_EQ(edit->kind == SettingsEdit::Kind::unchanged, c.counts) << c.agent << " " << (c.matcher ? c.matcher : "-");
  }
}

// A plain path stays as it is, while one with a space goes into single quotes. A quote inside must
// close the string, add an escaped quote and open it again: it's becomes 'it'\''s'. An empty path
// becomes '' so that it still counts as a word.
TEST(HookSettings, WritesAProgramPathAsOneShellWord) {
  const std::pair<const char*, const char*> cases[] = {
      {"vantle", "vantle"},
      {"/usr/local/bin/vantle", "/usr/local/bin/vantle"},
      {"/home/me/my tools/vantle", "'/home/me/my tools/vantle'"},
      {"/tmp/it's/vantle", "'/tmp/it'\\''s/vantle'"},
      {"", "''"},
  };
  for (const auto& [path, word] : cases) {
    EXPECT_EQ(shell_word(path), word);
  }
  EXPECT_TRUE(runs_vantle_hook("'/home/me/my tools/vantle' hook claude", "claude"));
  // Without the closing quote the rest of the line belongs to one unfinished word, so there is no
  // hook command to recognize.
  EXPECT_FALSE(runs_vantle_hook("'/home/me/my tools/vantle hook claude", "claude"));
  // The program comes back with its quotes, the form in which it can go into a command line again.
  EXPECT_EQ(vantle_program("'/home/me/my tools/vantle' hook claude"), "'/home/me/my tools/vantle'");
}

} // namespace
} // namespace vantle
