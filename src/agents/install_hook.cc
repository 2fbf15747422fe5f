// `vantle install-hook AGENT` and `vantle uninstall-hook AGENT`: vantle's
// entry in the agent's settings file, or OpenCode's plugin file.
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "agents/hook_commands.h"
#include "agents/hook_settings.h"
#include "agents/hook_trust.h"
#include "agents/opencode_plugin.h"
#include "agents/settings_text.h"
#include "store/json_file.h"
#include "store/paths.h"
#include "util/files.h"
#include "util/user_file.h"

namespace vantle {
namespace {
namespace fs = std::filesystem;

// The nearest directory, from `dir` up, that holds a ".git" entry (a
// folder, or the file of a linked worktree or submodule).
Result<fs::path, std::string> settings_path(const HookSettings& settings, bool project) {
  Result<AgentFile, std::string> place = agent_file(settings.user_file, settings.project_file, project, "settings");
  if (!place) {
    return fail(std::move(place).error());
  }
  return std::move(place->file);
}

// The running executable with its links resolved, or the empty text.
fs::path this_program() {
  std::error_code ec;
#if defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) {
    return {};
  }
  fs::path self = fs::canonical(buf.c_str(), ec);
#else
  fs::path self = fs::canonical("/proc/self/exe", ec);
#endif
  return ec ? fs::path() : self;
}

// The program a shell finds for "vantle": the first regular file with an
// execute bit of that name in PATH's folders (an empty entry is the current
// folder), or the empty path.
fs::path vantle_on_path() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (path != nullptr) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / "vantle";
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(colon + 1);
  }
  return {};
}

// How the hook's entry names vantle: the bare name when the agent's shell
// finds this very program by it, else this program's absolute path; and
// the line that says which.
struct HookProgram {
  std::string word;
  std::string line;
  std::string program; // as it is, unquoted: "vantle" or the path
};

HookProgram hook_program() {
  const fs::path self = this_program();
  const fs::path found = vantle_on_path();
  std::error_code ec;
  if (!found.empty() && (self.empty() || fs::equivalent(found, self, ec))) {
    return {"vantle", "the hook runs `vantle` as found on PATH (this program)\n", "vantle"};
  }
  if (self.empty()) {
    return {"vantle", "the hook runs `vantle` by name; this program cannot tell where it is\n", "vantle"};
  }
  const std::string why = found.empty() ? std::string("`vantle` is not on PATH")
                                        : fmt::format("`vantle` on PATH is {}, another program", found.string());
  return {shell_word(self.string()), fmt::format("the hook runs {} by its full path: {}\n", self.string(), why),
          self.string()};
}

// vantle's note of the settings files (and their folders) that
// install-hook created, kept in the state directory: uninstall-hook removes
// only those, and only when nothing else is left in them.
fs::path created_record() { return state_home() / "hook-files.json"; }

OrderedJson read_record() {
  std::optional<Json> record = read_json_file(created_record());
  OrderedJson out = OrderedJson::object();
  if (record && record->is_object()) {
    for (const auto& [file, dirs] : record->items()) {
      if (dirs.is_array()) {
        out[file] = dirs;
      }
    }
  }
  return out;
}

void write_record(const OrderedJson& record) {
  if (record.empty()) {
    (void)remove_user_file(created_record());
  } else {
    (void)write_json_atomic(created_record(), record);
  }
}

// The folders missing on the way to a file that does not exist yet, deepest
// first.
std::vector<std::string> missing_folders(const fs::path& file) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::path dir = file.parent_path(); !dir.empty() && !fs::exists(dir, ec) && dir != dir.parent_path();
       dir = dir.parent_path()) {
    out.push_back(dir.string());
  }
  return out;
}

// Notes that install-hook created the file and those folders.
void remember_created(const fs::path& file, const std::vector<std::string>& folders) {
  OrderedJson record = read_record();
  record[fs::absolute(file).string()] = folders;
  write_record(record);
}

// Takes the file out of the note; the folders that were created for it,
// when it was created by install-hook.
std::optional<std::vector<std::string>> forget_created(const fs::path& file) {
  OrderedJson record = read_record();
  const std::string key = fs::absolute(file).string();
  if (!record.contains(key)) {
    return std::nullopt;
  }
  std::vector<std::string> folders;
  for (const auto& dir : record[key]) {
    if (dir.is_string()) {
      folders.push_back(dir.get<std::string>());
    }
  }
  record.erase(key);
  write_record(record);
  return folders;
}

// Removes the folders created for a file that are empty now, deepest first.
void remove_empty_folders(const std::vector<std::string>& folders) {
  for (const std::string& dir : folders) {
    if (::rmdir(dir.c_str()) != 0) {
      break;
    }
  }
}

std::string undo_line(std::string_view verb, const HookSettings& settings, bool project) {
  return fmt::format("undo: vantle {} {}{}\n", verb, settings.agent, project ? " --project" : "");
}

// Where in the file the entry goes, for the message.
std::string entry_place(const HookSettings& settings) {
  if (settings.matcher.empty()) {
    return fmt::format("hooks.{}", settings.event);
  }
  return fmt::format("hooks.{}, matcher \"{}\"", settings.event, settings.matcher);
}

// Prints the failure of a file operation: status 1, as for the service
// installers.
int os_failure(const OsError& error, Io& io) {
  io.err.print("vantle: {}\n", error.message);
  return 1;
}

Result<int, std::string> install_plugin(const HookSettings& settings, const fs::path& path, bool project, Io& io) {
  Result<std::optional<std::string>, OsError> old = read_user_file(path);
  if (!old) {
    return os_failure(old.error(), io);
  }
  const HookProgram program = hook_program();
  const std::string plugin = opencode_plugin_running(program.program);
  if (*old && **old == plugin) {
    io.out.print("{} is installed already; nothing changed\n", path.string());
    return 0;
  }
  if (*old && (*old)->rfind(k_opencode_plugin_mark, 0) != 0) {
    return fail(fmt::format("{} exists and is not vantle's plugin; move it away, then run this again", path.string()));
  }
  const std::vector<std::string> folders = missing_folders(path);
  if (Status written = replace_user_file(path, plugin); !written) {
    return os_failure(written.error(), io);
  }
  if (!*old) {
    remember_created(path, folders);
  }
  io.out.print("{} the {} plugin {}: it asks `vantle hook opencode` before every bash command\n",
               *old ? "updated" : "installed", settings.title, path.string());
  io.out.write(program.line);
  io.out.print("{}", undo_line("uninstall-hook", settings, project));
  return 0;
}

Result<int, std::string> uninstall_plugin(const HookSettings& settings, const fs::path& path, Io& io) {
  Result<std::optional<std::string>, OsError> old = read_user_file(path);
  if (!old) {
    return os_failure(old.error(), io);
  }
  if (!*old) {
    io.out.print("{} does not exist; nothing changed\n", path.string());
    return 0;
  }
  if ((*old)->rfind(k_opencode_plugin_mark, 0) != 0) {
    return fail(fmt::format("{} is not vantle's plugin; it was left as it is", path.string()));
  }
  if (Status removed = remove_user_file(path); !removed) {
    return os_failure(removed.error(), io);
  }
  remove_empty_folders(forget_created(path).value_or(std::vector<std::string>()));
  io.out.print("removed the {} plugin {}\n", settings.title, path.string());
  return 0;
}

} // namespace

Result<int, std::string> install_hook(const std::string& agent, bool project, Io& io) {
  const HookSettings& settings = hook_settings(agent);
  Result<fs::path, std::string> path = settings_path(settings, project);
  if (!path) {
    return fail(std::move(path).error());
  }
  if (settings.event.empty()) {
    return install_plugin(settings, *path, project, io);
  }
  Result<std::optional<std::string>, OsError> old = read_user_file(*path);
  if (!old) {
    return os_failure(old.error(), io);
  }
  const HookProgram program = hook_program();
  Result<SettingsEdit, std::string> edit = add_vantle_hook_as(settings, old->value_or(""), program.word);
  if (!edit) {
    return fail(fmt::format("cannot add the hook to {}: {}; the file was left as it is", path->string(), edit.error()));
  }
  const std::optional<fs::path> root = project ? std::optional<fs::path>(path->parent_path()) : std::nullopt;
  const auto trust = [&] {
    // The checkout's root: the settings file's folder lies right below it,
    // or two below (.github/hooks).
    std::optional<fs::path> checkout = root;
    if (checkout) {
      const fs::path relative = fs::path(settings.project_file).parent_path();
      for (auto part = relative.begin(); part != relative.end(); ++part) {
        checkout = checkout->parent_path();
      }
    }
    if (std::optional<UntrustedHook> hook = untrusted_hook(agent, *path, checkout, trust_places())) {
      io.out.write(trust_line(*hook));
    }
  };
  if (edit->kind == SettingsEdit::Kind::unchanged) {
    io.out.print("{} runs `{}` already; nothing changed\n", path->string(), hook_command_line(agent));
    trust();
    return 0;
  }
  const std::vector<std::string> folders = missing_folders(*path);
  if (Status written = replace_user_file(*path, edit->text); !written) {
    return os_failure(written.error(), io);
  }
  if (!*old) {
    remember_created(*path, folders);
  }
  io.out.print("{} {}: {} runs `{}` before every shell command ({})\n", *old ? "changed" : "created", path->string(),
               settings.title, hook_command_line(agent, program.word), entry_place(settings));
  io.out.write(program.line);
  trust();
  io.out.print("{}", undo_line("uninstall-hook", settings, project));
  return 0;
}

Result<int, std::string> uninstall_hook(const std::string& agent, bool project, Io& io) {
  const HookSettings& settings = hook_settings(agent);
  Result<fs::path, std::string> path = settings_path(settings, project);
  if (!path) {
    return fail(std::move(path).error());
  }
  if (settings.event.empty()) {
    return uninstall_plugin(settings, *path, io);
  }
  Result<std::optional<std::string>, OsError> old = read_user_file(*path);
  if (!old) {
    return os_failure(old.error(), io);
  }
  Result<SettingsEdit, std::string> edit = remove_vantle_hook(settings, old->value_or(""));
  if (!edit) {
    return fail(
        fmt::format("cannot remove the hook from {}: {}; the file was left as it is", path->string(), edit.error()));
  }
  if (edit->kind == SettingsEdit::Kind::unchanged) {
    io.out.print("{} {}; nothing changed\n", path->string(),
                 *old ? fmt::format("has no entry that runs `{}`", hook_command_line(agent)) : "does not exist");
    return 0;
  }
  // A file that install-hook created goes when nothing but what it was
  // created with is left, and so do the folders created for it.
  std::optional<std::vector<std::string>> created = forget_created(*path);
  if (created && edit->kind == SettingsEdit::Kind::changed && edit->text == new_file_remainder(settings)) {
    edit->kind = SettingsEdit::Kind::remove_file;
  }
  const Status done =
      edit->kind == SettingsEdit::Kind::remove_file ? remove_user_file(*path) : replace_user_file(*path, edit->text);
  if (!done) {
    return os_failure(done.error(), io);
  }
  if (created && edit->kind == SettingsEdit::Kind::remove_file) {
    remove_empty_folders(*created);
  }
  io.out.print("{} {}: {} no longer runs `{}`\n", edit->kind == SettingsEdit::Kind::remove_file ? "removed" : "changed",
               path->string(), settings.title, hook_command_line(agent));
  return 0;
}

} // namespace vantle
