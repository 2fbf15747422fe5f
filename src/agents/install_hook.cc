// `vantle install-hook AGENT` and `vantle uninstall-hook AGENT`: vantle's
// entry in the agent's settings file, or OpenCode's plugin file.
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "agents/hook_commands.h"
#include "agents/hook_settings.h"
#include "agents/opencode_plugin.h"
#include "store/paths.h"
#include "util/user_file.h"

namespace vantle {
namespace {
namespace fs = std::filesystem;

// The nearest directory, from `dir` up, that holds a ".git" entry (a
// folder, or the file of a linked worktree or submodule).
std::optional<fs::path> checkout_root(fs::path dir) {
  for (;;) {
    std::error_code ec;
    if (fs::exists(dir / ".git", ec)) {
      return dir;
    }
    if (!dir.has_relative_path()) {
      return std::nullopt;
    }
    dir = dir.parent_path();
  }
}

Result<fs::path, std::string> settings_path(const HookSettings& settings, bool project) {
  if (!project) {
    const std::string path = expand_tilde(settings.user_file);
    if (path.front() == '~') {
      return fail(fmt::format("HOME is not set, so {} cannot be found", settings.user_file));
    }
    return fs::path(path);
  }
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) {
    return fail(fmt::format("cannot tell the current directory: {}", ec.message()));
  }
  const std::optional<fs::path> root = checkout_root(cwd);
  if (!root) {
    return fail(fmt::format("--project: {} is not inside a git checkout; run this in your repository, or leave "
                            "out --project to use your own settings",
                            cwd.string()));
  }
  return *root / settings.project_file;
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
  const std::string_view plugin = opencode_plugin();
  if (*old && **old == plugin) {
    io.out.print("{} is installed already; nothing changed\n", path.string());
    return 0;
  }
  if (*old && (*old)->rfind(k_opencode_plugin_mark, 0) != 0) {
    return fail(fmt::format("{} exists and is not vantle's plugin; move it away, then run this again", path.string()));
  }
  if (Status written = replace_user_file(path, plugin); !written) {
    return os_failure(written.error(), io);
  }
  io.out.print("{} the {} plugin {}: it asks `vantle hook opencode` before every bash command\n",
               *old ? "updated" : "installed", settings.title, path.string());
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
  Result<SettingsEdit, std::string> edit = add_vantle_hook(settings, old->value_or(""));
  if (!edit) {
    return fail(fmt::format("cannot add the hook to {}: {}; the file was left as it is", path->string(), edit.error()));
  }
  if (edit->kind == SettingsEdit::Kind::unchanged) {
    io.out.print("{} runs `{}` already; nothing changed\n", path->string(), hook_command_line(agent));
    return 0;
  }
  if (Status written = replace_user_file(*path, edit->text); !written) {
    return os_failure(written.error(), io);
  }
  io.out.print("{} {}: {} runs `{}` before every shell command ({})\n", *old ? "changed" : "created", path->string(),
               settings.title, hook_command_line(agent), entry_place(settings));
  if (project && settings.trust_first) {
    io.out.print("note: {} runs a project's hooks only once you trust them\n", settings.title);
  }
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
  const Status done =
      edit->kind == SettingsEdit::Kind::remove_file ? remove_user_file(*path) : replace_user_file(*path, edit->text);
  if (!done) {
    return os_failure(done.error(), io);
  }
  io.out.print("{} {}: {} no longer runs `{}`\n", edit->kind == SettingsEdit::Kind::remove_file ? "removed" : "changed",
               path->string(), settings.title, hook_command_line(agent));
  return 0;
}

} // namespace vantle
