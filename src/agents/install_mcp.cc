// `vantle install-mcp AGENT`, `vantle uninstall-mcp AGENT` and `vantle
// setup AGENT`: vantle's MCP server in the agent's own configuration.
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "agents/hook_commands.h"
#include "agents/mcp_install.h"
#include "agents/mcp_settings.h"
#include "agents/mcp_tools.h"
#include "agents/refusal_hint.h"
#include "agents/settings_text.h"
#include "store/paths.h"
#include "util/executable.h"
#include "util/files.h"
#include "util/user_file.h"

namespace vantle {
namespace {
namespace fs = std::filesystem;

// The nearest directory, from `dir` up, that holds a ".git" entry.
using Place = AgentFile;

// Both install_mcp and uninstall_mcp get their file here, so for the same agent and `project` they
// ask for the same place. A failure carries a message and no file has been touched yet.
Result<Place, std::string> config_place(const McpSettings& settings, bool project) {
  return agent_file(settings.user_file, settings.project_file, project, "configuration");
}

// Puts one space between words and quotes nothing, so the result suits a message and not a shell:
// {"vantle", "mcp"} gives "vantle mcp", and an empty list gives "".
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    out += (out.empty() ? "" : " ") + word;
  }
  return out;
}

// The limit the agent's entry sets, for the message.
std::string limit_text(const McpSettings& settings) {
  if (settings.timeout_key.empty()) {
    return fmt::format("{} takes no per-server limit: a wait call answers within {} s", settings.title,
                       k_mcp_default_max_wait);
  }
  const OrderedJson entry = vantle_mcp_entry(settings, "vantle");
  // The TOML message gives the limit as the constant, in seconds. The JSON message below reads the
  // value back from the entry, in milliseconds, so it relies on vantle_mcp_entry setting
  // `timeout_key`.
  if (settings.toml) {
    return fmt::format("{} = {}", settings.timeout_key, k_mcp_call_limit_seconds);
  }
  return fmt::format("\"{}\": {}{}", settings.timeout_key, entry[std::string(settings.timeout_key)].dump(),
                     settings.command_array ? " ms, renewed by each progress notification" : " ms");
}

// For file system failures: the message is printed here and the result is a plain status 1.
// Refusals go back through fail() instead, and the caller prints those.
int os_failure(const OsError& error, Io& io) {
  io.err.print("vantle: {}\n", error.message);
  return 1;
}

// Records the registration for the hook; a failure only costs the hint.
void note(const McpSettings& settings, const Place& place, bool registered, Io& io) {
  // Callers come here once the configuration is already as wanted, so a failure is printed as a
  // note and the exit status stays 0.
  if (Status noted = note_mcp_registration(settings.agent, place.root, registered); !noted) {
    io.err.print("vantle: note: {} (the hook keeps pointing at `vantle wait`)\n", noted.error().message);
  }
}

// Repeats --project when it was given, since without it the undo command would look at the user's
// own file.
std::string undo_line(std::string_view verb, const McpSettings& settings, bool project) {
  return fmt::format("undo: vantle {} {}{}\n", verb, settings.agent, project ? " --project" : "");
}

// An Output that keeps what it is given.
class Kept final : public Output {
public:
  // Appends, because a body prints several times. setup_agent splits the text into lines only
  // after the body has returned.
  void write(std::string_view text) override { m_text.append(text); }
  const std::string& text() const { return m_text; }

private:
  std::string m_text;
};

} // namespace

std::string mcp_registered_program() {
  const std::string self = running_executable();
  const std::string on_path = find_on_path("vantle");
  std::error_code ec;
  // Compares the files and not the spelling of their paths, so a symlink on PATH that leads to
  // this executable counts as the same. With `ec` a failed comparison gives false instead of
  // throwing, and the full path is used.
  if (!self.empty() && !on_path.empty() && fs::equivalent(self, on_path, ec)) {
    return "vantle";
  }
  // With no path known for the running executable, the bare name is all that can be registered.
  return self.empty() ? std::string("vantle") : self;
}

Result<int, std::string> install_mcp(const std::string& agent, bool project, Io& io) {
  const McpSettings& settings = mcp_settings(agent);
  Result<Place, std::string> place = config_place(settings, project);
  if (!place) {
    return fail(std::move(place).error());
  }
  const fs::path& path = place->file;
  // Two levels: the outer failure means the file could not be read, an empty optional inside means
  // it does not exist. The second is no error and later selects "created" instead of "changed".
  Result<std::optional<std::string>, OsError> old = read_user_file(path);
  if (!old) {
    return os_failure(old.error(), io);
  }
  const std::string program = mcp_registered_program();
  const std::string line = joined(mcp_command_line(settings, program));
  // The edit is worked out in memory, with a missing file taken as empty text. A refusal therefore
  // returns before anything is written.
  Result<SettingsEdit, std::string> edit = add_vantle_mcp(settings, old->value_or(""), program);
  if (!edit) {
    return fail(
        fmt::format("cannot add the MCP server to {}: {}; the file was left as it is", path.string(), edit.error()));
  }
  if (edit->kind == SettingsEdit::Kind::unchanged) {
    io.out.print("{} runs `{}` as MCP server \"vantle\" already; nothing changed\n", path.string(), line);
    // The registration is recorded even when the file needed no change, so running the command
    // again makes up for a record that failed earlier.
    note(settings, *place, true, io);
    return 0;
  }
  // Must come before note(): a failed write returns here, and the hook is not told of a
  // registration that did not happen.
  if (Status written = replace_user_file(path, edit->text); !written) {
    return os_failure(written.error(), io);
  }
  note(settings, *place, true, io);
  io.out.print("{} {}: {} runs `{}` as MCP server \"vantle\" ({}.vantle; {})\n", *old ? "changed" : "created",
               path.string(), settings.title, line, settings.servers, limit_text(settings));
  io.out.print("note: {}\n", program == "vantle" ? "registered as `vantle`: it is this executable on your PATH"
                                                 : "registered by its full path: `vantle` on your PATH is not "
                                                   "this executable");
  if (project && !settings.project_note.empty()) {
    io.out.print("note: {}\n", settings.project_note);
  }
  io.out.print("{}", undo_line("uninstall-mcp", settings, project));
  return 0;
}

Result<int, std::string> uninstall_mcp(const std::string& agent, bool project, Io& io) {
  const McpSettings& settings = mcp_settings(agent);
  Result<Place, std::string> place = config_place(settings, project);
  if (!place) {
    return fail(std::move(place).error());
  }
  const fs::path& path = place->file;
  Result<std::optional<std::string>, OsError> old = read_user_file(path);
  if (!old) {
    return os_failure(old.error(), io);
  }
  Result<SettingsEdit, std::string> edit = remove_vantle_mcp(settings, old->value_or(""));
  if (!edit) {
    return fail(fmt::format("cannot remove the MCP server from {}: {}; the file was left as it is", path.string(),
                            edit.error()));
  }
  // Covers both a missing file and one without a matching entry. Either way the record is cleared
  // below, so the hook's view follows the configuration.
  if (edit->kind == SettingsEdit::Kind::unchanged) {
    io.out.print("{} {}; nothing changed\n", path.string(),
                 *old ? "has no MCP server \"vantle\" that runs `vantle mcp`" : "does not exist");
    note(settings, *place, false, io);
    return 0;
  }
  // The edit decides whether the file goes or is rewritten; for remove_file its text is not used.
  const Status done =
      edit->kind == SettingsEdit::Kind::remove_file ? remove_user_file(path) : replace_user_file(path, edit->text);
  if (!done) {
    return os_failure(done.error(), io);
  }
  note(settings, *place, false, io);
  io.out.print("{} {}: {} no longer runs vantle's MCP server\n",
               edit->kind == SettingsEdit::Kind::remove_file ? "removed" : "changed", path.string(), settings.title);
  return 0;
}

Result<int, std::string> setup_agent(const std::string& agent, bool project, Io& io) {
  int status = 0;
  // Runs one body with its output held back. A failing part does not stop the next, and `status`
  // keeps the worst result: 1 from the hook and 0 from the server end as 1, while a refusal counts
  // as 2.
  const auto part = [&](std::string_view what, Result<int, std::string> (*body)(const std::string&, bool, Io&)) {
    Kept out;
    // Only the normal output is redirected; errors that a body prints still reach the user at
    // once.
    Io quiet{out, io.err, io.clock, io.input, io.changes};
    Result<int, std::string> result = body(agent, project, quiet);
    if (!result) {
      io.err.print("vantle: {}: {}\n", what, result.error());
      status = std::max(status, 2);
      return;
    }
    status = std::max(status, *result);
    // The first line says what was done; notes follow; the undo lines are
    // replaced by one for both.
    std::string_view text = out.text();
    bool first = true;
    while (!text.empty()) {
      // A last line without a newline makes find() return npos, which min() turns into the end of
      // the text.
      const std::size_t end = std::min(text.find('\n'), text.size());
      const std::string_view line = text.substr(0, end);
      if (first) {
        io.out.print("{}: {}\n", what, line);
      } else if (line.rfind("note: ", 0) == 0) {
        io.out.print("{}\n", line);
      }
      first = false;
      // Steps over the newline too, but never past the end: with "abc" left, `end` is 3 and 3
      // characters go, not 4. remove_prefix must not be given more than the size.
      text.remove_prefix(std::min(end + 1, text.size()));
    }
  };
  part("hook", install_hook);
  part("mcp", install_mcp);
  const std::string flag = project ? " --project" : "";
  io.out.print("undo: vantle uninstall-hook {0}{1}; vantle uninstall-mcp {0}{1}\n", agent, flag);
  return status;
}

} // namespace vantle
