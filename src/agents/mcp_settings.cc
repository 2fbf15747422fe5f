/*
 * Edits a coding agent's configuration text so that the agent starts `vantle mcp`, or no longer
 * does. A table row says how an agent's file is laid out, and its `toml` flag sends the edit down
 * the JSON or the TOML path. Both parse the text first, look for vantle's entry and return the new
 * text without touching a file themselves. The JSON path knows the entry by the command it runs,
 * the TOML path by a comment line, and the TOML path parses its result again before handing it
 * over. Writing and comparing share one command line, so the two agree.
 */
#include "agents/mcp_settings.h"

#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "agents/hook_protocol.h"
#include "agents/settings_text.h"
#include "util/json_text.h"

// toml++ is compiled in store/config.cc; here only its declarations, with
// the same settings.
#define TOML_HEADER_ONLY 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

namespace vantle {
namespace {

// One row per agent, in the order of k_hook_agents.
constexpr std::array<McpSettings, 7> k_settings = {{
    {"claude", "Claude Code", "~/.claude.json", ".mcp.json", false, "mcpServers", "stdio", false, "timeout", true,
     false, false, "Claude Code asks you to approve a project's servers the first time it starts there"},
    {"codex", "Codex CLI", "~/.codex/config.toml", ".codex/config.toml", true, "mcp_servers", "", false,
     "tool_timeout_sec", false, false, false, "Codex CLI reads a project's .codex/config.toml only once you trust it"},
    {"gemini", "Gemini CLI", "~/.gemini/settings.json", ".gemini/settings.json", false, "mcpServers", "", false,
     "timeout", true, false, true, "Gemini CLI reads a project's settings only in a folder you trust"},
    {"copilot", "Copilot CLI", "~/.copilot/mcp-config.json", ".github/mcp.json", false, "mcpServers", "local", false,
     "timeout", true, true, false, ""},
    {"cursor", "Cursor", "~/.cursor/mcp.json", ".cursor/mcp.json", false, "mcpServers", "", false, "", true, false,
     false, ""},
    {"qwen", "Qwen Code", "~/.qwen/settings.json", ".qwen/settings.json", false, "mcpServers", "", false, "timeout",
     true, false, true, ""},
    {"opencode", "OpenCode", "~/.config/opencode/opencode.json", "opencode.json", false, "mcp", "local", true,
     "timeout", true, false, true, ""},
}};

static_assert(one_row_per_agent(k_settings), "every agent has exactly one MCP row, in the order of k_hook_agents");

using Kind = JsonTextNode::Kind;

// The key inside the servers object and the last part of the TOML header. The lookups use it as
// well as the writers, so entries already registered under this name would not be found after a
// change.
constexpr std::string_view k_name = "vantle";

// Takes the bare name and longer paths that end in "/vantle". The slash matters: "/usr/bin/vantle"
// passes and "/usr/bin/notvantle" does not.
bool is_vantle_program(std::string_view program) {
  return program == "vantle" || (program.size() > 7 && program.substr(program.size() - 7) == "/vantle");
}

// ---- JSON files ----

// The parsed value as a plain JSON value (numbers as the text writes them).
Json plain(const JsonTextNode& node, std::string_view text) {
  switch (node.kind) {
  case Kind::object: {
    Json out = Json::object();
    for (const JsonTextMember& member : node.members) {
      // When an object repeats a name, the later member overwrites the earlier one.
      out[member.name] = plain(member.value, text);
    }
    return out;
  }
  case Kind::array: {
    Json out = Json::array();
    for (const JsonTextNode& element : node.elements) {
      out.push_back(plain(element, text));
    }
    return out;
  }
  case Kind::string:
    return node.string;
  case Kind::number:
    // The number's own characters are parsed, so 1800000 in the file compares equal to the integer
    // vantle writes. With exceptions switched off, text that is no number gives a discarded value
    // instead of a throw.
    return Json::parse(text.substr(node.begin, node.end - node.begin), nullptr, false);
  case Kind::boolean:
    return text.substr(node.begin, 4) == "true";
  case Kind::null:
    break;
  }
  return nullptr;
}

// Whether a server entry runs `vantle mcp` (any path to vantle, any options).
bool runs_vantle_mcp(const Json& entry, const McpSettings& settings) {
  if (!entry.is_object() || !entry.contains("command")) {
    return false;
  }
  const Json& command = entry["command"];
  // In the array form program and arguments share one list, so the arguments start at index 1:
  // ["/usr/bin/vantle", "mcp", "--max-wait", "1790"] has "mcp" there. In the other form "mcp"
  // stands at index 0 of `args`, and a missing `args` counts as an empty list, which is not
  // vantle's.
  const Json args = settings.command_array ? command : entry.value("args", Json::array());
  std::size_t first_arg = settings.command_array ? 1 : 0;
  // The conditional yields a temporary, which the reference keeps alive to the end of the
  // function. An empty or non-array command gives a null program, and the string test below turns
  // that down.
  const Json& program =
      settings.command_array ? (command.is_array() && !command.empty() ? command[0] : Json()) : command;
  return program.is_string() && is_vantle_program(program.get<std::string>()) && args.is_array() &&
         args.size() > first_arg && args[first_arg] == "mcp";
}

// The nodes mark their places by offsets into `text`, so a tree is good only for the very text it
// was parsed from.
Result<JsonTextNode, std::string> parse(const McpSettings& settings, std::string_view text) {
  return parse_settings_object(text, settings.comments);
}

// The servers object, nothing when the file has none; an error when it is
// not an object.
Result<const JsonTextMember*, std::string> servers_of(const McpSettings& settings, std::string_view text,
                                                      const JsonTextNode& root) {
  const JsonTextMember* servers = root.member(settings.servers);
  if (servers != nullptr && servers->value.kind != Kind::object) {
    return fail(fmt::format("line {}: \"{}\" is not an object", line_of(text, servers->begin), settings.servers));
  }
  // The pointer leads into `root`, so the caller has to keep that tree while it uses the member.
  return servers;
}

// `member` must point into this very vector, not at a copy: its distance from the first element is
// the index.
std::size_t index_of(const std::vector<JsonTextMember>& members, const JsonTextMember* member) {
  return static_cast<std::size_t>(member - members.data());
}

// Removes the member "vantle" from the servers object, and the object when
// that leaves it empty.
std::string remove_entry(std::string_view text, const JsonTextNode& root, const JsonTextMember& servers,
                         const JsonTextMember& entry) {
  // The count includes vantle's own entry, so 1 means that nothing else would stay behind. Taking
  // the whole servers member out of the root is then a single cut, made while the offsets still
  // fit the text.
  if (servers.value.members.size() > 1) {
    return remove_json_member(text, servers.value, index_of(servers.value.members, &entry));
  }
  return remove_json_member(text, root, index_of(root.members, &servers));
}

Result<SettingsEdit, std::string> add_json(const McpSettings& settings, std::string_view text,
                                           std::string_view program) {
  const OrderedJson entry = vantle_mcp_entry(settings, program);
  const OrderedJson servers_value = {{std::string(k_name), entry}};
  // A blank text has no root object to insert into, so the whole file is written here.
  if (all_space(text)) {
    OrderedJson file = OrderedJson::object();
    file[std::string(settings.servers)] = servers_value;
    return SettingsEdit{SettingsEdit::Kind::changed, to_pretty(file) + "\n"};
  }
  std::string current(text);
  // Two rounds at most: an entry of vantle's with other values goes first.
  for (int round = 0; round < 2; ++round) {
    // Parsed anew in each round, because the removal at the end of the loop shifts the offsets
    // that the first tree holds.
    Result<JsonTextNode, std::string> root = parse(settings, current);
    if (!root) {
      return fail(std::move(root).error());
    }
    Result<const JsonTextMember*, std::string> servers = servers_of(settings, current, *root);
    if (!servers) {
      return fail(std::move(servers).error());
    }
    // The second round comes here too when vantle's was the only server, since remove_entry then
    // took the servers object along.
    if (*servers == nullptr) {
      return SettingsEdit{SettingsEdit::Kind::changed,
                          add_json_member(current, *root, settings.servers, servers_value)};
    }
    const JsonTextMember* existing = (*servers)->value.member(k_name);
    if (existing == nullptr) {
      return SettingsEdit{SettingsEdit::Kind::changed, add_json_member(current, (*servers)->value, k_name, entry)};
    }
    const Json value = plain(existing->value, current);
    // The conversion to Json sets the order of the keys aside, so the same values written in
    // another order count as unchanged. A further key, such as an "env", makes the two differ, and
    // the entry is then replaced as a whole.
    if (value == Json(entry)) {
      return SettingsEdit{};
    }
    if (!runs_vantle_mcp(value, settings)) {
      return fail(fmt::format("line {}: the server \"{}\" in \"{}\" does not run `vantle mcp`; rename or remove it, "
                              "then run this again",
                              line_of(current, existing->begin), k_name, settings.servers));
    }
    // remove_entry finishes its new string before the assignment replaces the text its arguments
    // refer to. After this line the tree and the pointers of this round no longer fit `current`.
    current = remove_entry(current, *root, **servers, *existing);
  }
  return fail(std::string("the server \"vantle\" cannot be replaced")); // cannot happen: the entry is gone
}

Result<SettingsEdit, std::string> remove_json(const McpSettings& settings, std::string_view text) {
  if (all_space(text)) {
    return SettingsEdit{};
  }
  Result<JsonTextNode, std::string> root = parse(settings, text);
  if (!root) {
    return fail(std::move(root).error());
  }
  Result<const JsonTextMember*, std::string> servers = servers_of(settings, text, *root);
  if (!servers) {
    return fail(std::move(servers).error());
  }
  const JsonTextMember* existing = *servers == nullptr ? nullptr : (*servers)->value.member(k_name);
  // A server of this name that runs something else is left alone without an error, where add_json
  // refuses it: there is nothing of vantle's to remove.
  if (existing == nullptr || !runs_vantle_mcp(plain(existing->value, text), settings)) {
    return SettingsEdit{};
  }
  return SettingsEdit{SettingsEdit::Kind::changed, remove_entry(text, *root, **servers, *existing)};
}

// ---- config.toml ----

std::string_view newline_of(std::string_view text) {
  // A single CRLF anywhere makes the added lines end in CRLF; a text without one, also an empty
  // one, gets plain line feeds.
  return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\u{:04X}", byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// find_block compares this line character for character. With another wording, blocks already
// written would no longer be recognised, and remove_toml would refuse to take them out.
std::string toml_mark(const McpSettings& settings) {
  return fmt::format("# vantle: added by `vantle install-mcp {0}`; `vantle uninstall-mcp {0}` removes it",
                     settings.agent);
}

// toml++ throws on a syntax error; here that becomes an error text with the position, like the
// other failures of an edit.
Result<toml::table, std::string> parse_toml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return fail(fmt::format("line {}, column {}: {}", e.source().begin.line, e.source().begin.column, e.description()));
  }
}

// Where vantle's block stands: from its comment line to the end of its last
// line, the keys it wrote and no other line between.
struct Block {
  std::size_t begin;
  std::size_t end;
};

// Goes through the text line by line, because a cut needs byte offsets. The header must follow the
// comment line directly; otherwise the search goes on with the next line.
std::optional<Block> find_block(const McpSettings& settings, std::string_view text) {
  const std::string mark = toml_mark(settings);
  const auto line_at = [&](std::size_t pos) {
    std::size_t end = text.find('\n', pos);
    end = end == std::string_view::npos ? text.size() : end;
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    // The line comes back without its line ending, so blocks with LF and CRLF both match. The
    // second value is the start of the next line, or the text's size after the last one, which
    // ends both loops.
    return std::pair{line, end == text.size() ? end : end + 1};
  };
  for (std::size_t pos = 0; pos < text.size();) {
    auto [line, next] = line_at(pos);
    if (line == mark) {
      auto [header, after] = line_at(next);
      if (header == fmt::format("[{}.{}]", settings.servers, k_name)) {
        std::size_t end = after;
        for (;;) {
          if (end >= text.size()) {
            break;
          }
          auto [body, following] = line_at(end);
          // These are the beginnings of the lines that vantle_mcp_toml_block writes below the
          // header. The key and the " = " are tested one after the other, so a longer key that
          // merely starts with the same letters ends the block.
          const bool ours = body.rfind("command = ", 0) == 0 || body.rfind("args = ", 0) == 0 ||
                            (!settings.timeout_key.empty() && body.rfind(settings.timeout_key, 0) == 0 &&
                             body.substr(settings.timeout_key.size()).rfind(" = ", 0) == 0);
          if (!ours) {
            break;
          }
          end = following;
        }
        return Block{pos, end};
      }
    }
    pos = next;
  }
  return std::nullopt;
}

// Gives null when either level is missing or is not a table. The pointer leads into `root` and is
// valid only as long as that table.
const toml::table* vantle_table(const McpSettings& settings, const toml::table& root) {
  const toml::table* servers = root[settings.servers].as_table();
  return servers == nullptr ? nullptr : (*servers)[k_name].as_table();
}

// Whether the table holds exactly the values vantle writes.
bool same_table(const McpSettings& settings, const toml::table& table, std::string_view program) {
  const std::vector<std::string> line = mcp_command_line(settings, program);
  const std::optional<std::string_view> command = table["command"].value<std::string_view>();
  const toml::array* args = table["args"].as_array();
  // The command line counts the program too, hence the + 1: Codex has four parts, the program,
  // "mcp", "--max-wait" and "1790", against three in `args`.
  if (!command || *command != line.front() || args == nullptr || args->size() + 1 != line.size()) {
    return false;
  }
  for (std::size_t i = 0; i < args->size(); ++i) {
    const std::optional<std::string_view> arg = (*args)[i].value<std::string_view>();
    if (!arg || *arg != line[i + 1]) {
      return false;
    }
  }
  std::size_t keys = 2;
  if (!settings.timeout_key.empty()) {
    const std::optional<std::int64_t> limit = table[settings.timeout_key].value<std::int64_t>();
    // toml++ also converts a float with a whole value, so 1800.0 would pass the comparison;
    // is_integer turns it down.
    if (!limit || *limit != k_mcp_call_limit_seconds || !table[settings.timeout_key].is_integer()) {
      return false;
    }
    ++keys;
  }
  // The keys counted were all found above, so an equal size means that the table has no others.
  return table.size() == keys;
}

std::size_t table_line(const toml::table& table) { return table.source().begin.line; }

// The text without the block and the line break before it (which add_toml
// put there to end the line before the block).
std::string cut_block(std::string_view text, const Block& block) {
  // Undoes the join made by add_toml: "a = 1\n" had become "a = 1\n\n" plus the block, and taking
  // one line break away restores it. CRLF is tested first, or its carriage return would stay
  // behind.
  std::size_t from = block.begin;
  if (from >= 2 && text.substr(from - 2, 2) == "\r\n") {
    from -= 2;
  } else if (from >= 1 && text[from - 1] == '\n') {
    from -= 1;
  }
  return std::string(text.substr(0, from)) + std::string(text.substr(block.end));
}

// Whether the table holds only keys that vantle writes.
bool only_vantle_keys(const McpSettings& settings, const toml::table& table) {
  // A line such as `env = {}` can stand right below the block. With the header cut away, it would
  // fall to the table before it.
  for (const auto& [key, value] : table) {
    (void)value;
    if (key != "command" && key != "args" && (settings.timeout_key.empty() || key != settings.timeout_key)) {
      return false;
    }
  }
  return true;
}

Result<SettingsEdit, std::string> add_toml(const McpSettings& settings, std::string_view text,
                                           std::string_view program) {
  Result<toml::table, std::string> root = parse_toml(text);
  if (!root) {
    return fail(std::move(root).error());
  }
  const std::string_view newline = newline_of(text);
  const std::string block = vantle_mcp_toml_block(settings, program, newline);
  std::string next;
  if (const toml::table* existing = vantle_table(settings, *root)) {
    if (same_table(settings, *existing, program)) {
      return SettingsEdit{};
    }
    const std::optional<Block> mine = find_block(settings, text);
    if (!mine) {
      return fail(fmt::format("line {}: [{}.{}] is there already and was not added by vantle install-mcp; remove it "
                              "(codex mcp remove {}), then run this again",
                              table_line(*existing), settings.servers, k_name, k_name));
    }
    // The new block takes the old one's place, so the text on both sides and the line break before
    // it stay as they are.
    next = std::string(text.substr(0, mine->begin)) + block + std::string(text.substr(mine->end));
  } else if (text.empty()) {
    next = block;
  } else {
    // The line break is added even after a text that ends in one. It closes an unfinished last
    // line or leaves a blank one, and cut_block later removes just this one.
    next = std::string(text) + std::string(newline) + block;
  }
  // Some files parse well but cannot take the block, for example when the servers are written as
  // an inline table, which TOML does not let a later header extend. The second parse finds this
  // before the text is handed out.
  Result<toml::table, std::string> check = parse_toml(next);
  const toml::table* added = check ? vantle_table(settings, *check) : nullptr;
  if (added == nullptr || !same_table(settings, *added, program)) {
    return fail(fmt::format("[{}.{}] cannot be added at its end{}", settings.servers, k_name,
                            check ? "" : " (" + check.error() + ")"));
  }
  return SettingsEdit{SettingsEdit::Kind::changed, std::move(next)};
}

Result<SettingsEdit, std::string> remove_toml(const McpSettings& settings, std::string_view text) {
  Result<toml::table, std::string> root = parse_toml(text);
  if (!root) {
    return fail(std::move(root).error());
  }
  const toml::table* existing = vantle_table(settings, *root);
  if (existing == nullptr) {
    return SettingsEdit{};
  }
  const std::optional<Block> mine = find_block(settings, text);
  if (!mine) {
    return fail(fmt::format("line {}: [{}.{}] was not added by vantle install-mcp; remove it with `codex mcp "
                            "remove {}`",
                            table_line(*existing), settings.servers, k_name, k_name));
  }
  std::string next = cut_block(text, *mine);
  Result<toml::table, std::string> check = parse_toml(next);
  // The second parse also sees what the cut left behind: a sub-table such as
  // [mcp_servers.vantle.env] would still define the server.
  if (!only_vantle_keys(settings, *existing) || !check || vantle_table(settings, *check) != nullptr) {
    return fail(fmt::format("line {}: [{}.{}] holds more than vantle added; remove it by hand", table_line(*existing),
                            settings.servers, k_name));
  }
  // Braces evaluate from left to right, so `next` is tested before it is moved from. It is empty
  // when the file held nothing but the block, as add_toml writes it into an empty file.
  return SettingsEdit{next.empty() ? SettingsEdit::Kind::remove_file : SettingsEdit::Kind::changed, std::move(next)};
}

} // namespace

const McpSettings& mcp_settings(std::string_view agent) {
  for (const McpSettings& settings : k_settings) {
    if (settings.agent == agent) {
      return settings;
    }
  }
  std::abort(); // the command line accepts only the names of k_hook_agents
}

std::optional<int> mcp_registered_max_wait(const McpSettings& settings) {
  if (settings.timeout_key.empty()) {
    return std::nullopt;
  }
  return k_mcp_registered_max_wait;
}

// For "/usr/bin/vantle" this gives "/usr/bin/vantle", "mcp", "--max-wait", "1790"; for Cursor,
// whose row has no timeout key, only the first two.
std::vector<std::string> mcp_command_line(const McpSettings& settings, std::string_view program) {
  std::vector<std::string> line = {std::string(program), "mcp"};
  if (const std::optional<int> max_wait = mcp_registered_max_wait(settings)) {
    line.insert(line.end(), {"--max-wait", std::to_string(*max_wait)});
  }
  return line;
}

OrderedJson vantle_mcp_entry(const McpSettings& settings, std::string_view program) {
  const std::vector<std::string> line = mcp_command_line(settings, program);
  OrderedJson entry = OrderedJson::object();
  if (!settings.type.empty()) {
    entry["type"] = settings.type;
  }
  if (settings.command_array) {
    entry["command"] = line;
  } else {
    entry["command"] = line.front();
    entry["args"] = std::vector<std::string>(line.begin() + 1, line.end());
  }
  if (settings.all_tools) {
    entry["tools"] = {"*"};
  }
  if (!settings.timeout_key.empty()) {
    // The array form is OpenCode's, whose limit is idle time: 60000. The other JSON agents with a
    // limit get 1800 * 1000 = 1800000 milliseconds.
    const int limit = settings.command_array ? k_mcp_opencode_idle_ms : k_mcp_call_limit_seconds * 1000;
    entry[std::string(settings.timeout_key)] = settings.timeout_in_ms ? limit : k_mcp_call_limit_seconds;
  }
  return entry;
}

// A further key written here also needs its place in find_block, same_table and only_vantle_keys.
// Otherwise vantle would not know its own table again.
std::string vantle_mcp_toml_block(const McpSettings& settings, std::string_view program, std::string_view newline) {
  const std::vector<std::string> line = mcp_command_line(settings, program);
  std::string args;
  for (std::size_t i = 1; i < line.size(); ++i) {
    args += (i == 1 ? "" : ", ") + toml_string(line[i]);
  }
  std::string out = toml_mark(settings) + std::string(newline);
  out += fmt::format("[{}.{}]{}", settings.servers, k_name, newline);
  out += fmt::format("command = {}{}", toml_string(line.front()), newline);
  out += fmt::format("args = [{}]{}", args, newline);
  if (!settings.timeout_key.empty()) {
    out += fmt::format("{} = {}{}", settings.timeout_key, k_mcp_call_limit_seconds, newline);
  }
  return out;
}

Result<SettingsEdit, std::string> add_vantle_mcp(const McpSettings& settings, std::string_view text,
                                                 std::string_view program) {
  return settings.toml ? add_toml(settings, text, program) : add_json(settings, text, program);
}

Result<SettingsEdit, std::string> remove_vantle_mcp(const McpSettings& settings, std::string_view text) {
  return settings.toml ? remove_toml(settings, text) : remove_json(settings, text);
}

} // namespace vantle
