// Where each coding agent registers its hooks, and the edits that add and
// remove vantle's entry there. The edits work on the file's text and keep
// everything else in it byte for byte.
#pragma once

#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace vantle {

struct HookSettings {
  std::string_view agent;
  std::string_view title;        // the agent's product name, for messages
  std::string_view user_file;    // "~/..." : the user's own settings
  std::string_view project_file; // relative to the root of a git checkout
  // The member of "hooks" that lists the entries; empty for OpenCode, whose
  // file is a plugin of vantle's own.
  std::string_view event;
  // The tool an entry applies to; empty when the event's entries are the
  // hooks themselves.
  std::string_view matcher;
  std::string_view command_key; // the hook's member that holds its command line
  bool comments;                // the agent reads JSON with comments
  bool own_file;                // the file is vantle's; removed when nothing else is left
  bool versioned;               // a new file starts with "version": 1
  bool trust_first;             // the agent runs a project's hooks only once the user trusts them
};

// The agent's row; the name must be one of k_hook_agents.
const HookSettings& hook_settings(std::string_view agent);

// "vantle hook AGENT": what an entry runs; `program` is how it names vantle
// (the bare name, or an absolute path as shell_word writes it).
std::string hook_command_line(std::string_view agent, std::string_view program = "vantle");

// The text as one word of a shell command: as it is when it holds only
// characters that a shell takes literally, else in single quotes.
std::string shell_word(std::string_view text);

// Whether the command line runs vantle's hook for that agent: "vantle hook
// AGENT", with or without a directory in front of "vantle" (in single quotes
// or not).
bool runs_vantle_hook(std::string_view command, std::string_view agent);

// How a command line of vantle's hook names vantle: what stands before
// " hook ".
std::string vantle_program(std::string_view command);

// The entry vantle adds to the event's list.
OrderedJson vantle_hook_entry(const HookSettings& settings, std::string_view program = "vantle");

struct SettingsEdit {
  enum class Kind { unchanged, changed, remove_file };
  Kind kind = Kind::unchanged;
  std::string text; // the new text when changed
};

// Adds vantle's entry, running `program`, to the settings text (empty text:
// a new file). Unchanged when an entry that the agent runs for its shell
// tool (no matcher, "*", the tool's name) runs vantle's hook for the agent;
// one under another matcher does not count. A leading byte-order mark is
// kept. An error says why the text cannot take it ("line 3, column 7: ...").
Result<SettingsEdit, std::string> add_vantle_hook_as(const HookSettings& settings, std::string_view text,
                                                     std::string_view program);
// The same with vantle's bare name.
Result<SettingsEdit, std::string> add_vantle_hook(const HookSettings& settings, std::string_view text);

// Removes vantle's hook for the agent. When the text is what
// add_vantle_hook_as made of another, that other text comes back byte for
// byte (the empty lists and "hooks" object it held, with their comments,
// included); a text made from nothing comes back as new_file_remainder.
// Otherwise every entry that runs vantle's hook for the agent goes, and the
// containers around them stay. A file of vantle's own with nothing else
// left is to be removed.
Result<SettingsEdit, std::string> remove_vantle_hook(const HookSettings& settings, std::string_view text);

// What remove_vantle_hook leaves of a file that add_vantle_hook made from
// nothing: "{}" or the "version" alone, laid out as vantle writes it.
std::string new_file_remainder(const HookSettings& settings);

} // namespace vantle
