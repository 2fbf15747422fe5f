#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/service.h"
#include "store/daemon_lock.h"
#include "store/paths.h"
#include "util/capture.h"
#include "util/files.h"
#include "util/text.h"

namespace vantle {
namespace {
namespace fs = std::filesystem;

// Replaces the file's content. The parent directory is created first
// (0777 before the umask); when that fails the open reports why.
Status write_service_file(const std::string& path, const std::string& text) {
  // Without HOME the "~" stays: writing it would make a directory named "~"
  // wherever the command runs, which no service manager ever looks at.
  if (path.front() == '~') {
    return fail(OsError{fmt::format("cannot write {}: HOME is not set", path)});
  }
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  return write_whole_file(path, text, 0644);
}

// How one service-manager call went: nothing when it succeeded, else the
// status to end with and the text to show (the system's error when it could
// not start, its trimmed standard error when it failed).
struct CallFailure {
  int status;
  std::string message;
};

std::optional<CallFailure> call(const std::string& program, const std::vector<std::string>& args) {
  Result<CapturedRun, std::string> run = run_captured(program, args);
  if (!run) {
    return CallFailure{1, run.error()};
  }
  if (run->exit_code == 0) {
    return std::nullopt;
  }
  const int status = run->exit_code > 0 ? run->exit_code : 1;
  return CallFailure{status, std::string(trim_unicode(run->err))};
}

// The name of the first value that a property list cannot hold, if any.
std::optional<std::string> first_uncarried(const std::string& exe, const std::string& path, const std::string& log,
                                           const ServiceEnvironment& env) {
  // The user's variables first: the log path derives from one of them.
  ServiceEnvironment values = env;
  values.insert(values.end(), {{"the executable's path", exe}, {"PATH", path}, {"the log path", log}});
  for (const auto& [name, value] : values) {
    if (!plist_can_carry(value)) {
      return name;
    }
  }
  return std::nullopt;
}

// A daemon started by hand holds the state directory's lock: the service's
// daemon then stops at once, and its service manager starts it again until
// the lock is free. Says so, since the service looks broken meanwhile.
void note_running_daemon(Io& io) {
  if (const std::optional<pid_t> pid = daemon_lock_holder()) {
    io.out.print("note: a vantle daemon (pid {}) is already running on {} and holds its lock; if you started it "
                 "yourself, the service starts polling once it ends\n",
                 *pid > 0 ? std::to_string(*pid) : std::string("?"), state_home().string());
  }
}

// What works where no systemd user manager answers.
constexpr const char* k_no_user_manager =
    "no systemd user manager answers here (a container, or an SSH session without one): run `vantle start` to keep "
    "the daemon running in the background, or `loginctl enable-linger $USER` and log in again to get a user manager";

// Words of systemctl (or of its absence) that say no user manager can be
// reached, as opposed to one that answered with a refusal.
bool unreachable_manager(const std::string& message) {
  for (const char* words :
       {"Failed to connect to bus", "No medium found", "No such file or directory", "$DBUS_SESSION_BUS_ADDRESS",
        "XDG_RUNTIME_DIR", "System has not been booted with systemd"}) {
    if (message.find(words) != std::string::npos) {
      return true;
    }
  }
  return false;
}

#if defined(__APPLE__)
constexpr bool k_macos = true;
#else
constexpr bool k_macos = false;
#endif

} // namespace

CommandResult cmd_install_systemd(const Config&, Io& io) {
  // On macOS a systemctl is rare; without one this installer is of no use.
  if (k_macos && find_on_path("systemctl").empty()) {
    io.err.print("systemctl --user daemon-reload: No such file or directory\n"
                 "install-systemd is for Linux: on macOS run `vantle install-launchd` (or `vantle start`)\n");
    return 1;
  }
  // Without systemctl nothing would start the unit: none is written.
  if (find_on_path("systemctl").empty()) {
    io.err.print("systemctl --user daemon-reload: No such file or directory\n{}\n", k_no_user_manager);
    return 1;
  }
  const std::string exe = service_exe();
  const std::string unit = expand_tilde("~/.config/systemd/user/vantle.service");
  const std::string text = systemd_unit(exe, service_path(exe), service_environment());
  if (Status written = write_service_file(unit, text); !written) {
    io.err.print("{}\n", written.error().message);
    return 1;
  }
  const std::vector<std::vector<std::string>> calls = {{"--user", "daemon-reload"},
                                                       {"--user", "enable", "--now", "vantle.service"}};
  for (const std::vector<std::string>& args : calls) {
    if (std::optional<CallFailure> failure = call("systemctl", args)) {
      io.err.print("systemctl {}: {}\n", fmt::join(args, " "), failure->message);
      if (unreachable_manager(failure->message)) {
        io.err.print("{}\n", k_no_user_manager);
      }
      return failure->status;
    }
  }
  io.out.print("installed {}; logs: journalctl --user -u vantle. To keep it running while you are logged out: "
               "loginctl enable-linger $USER\n",
               unit);
  note_running_daemon(io);
  return 0;
}

CommandResult cmd_install_launchd(const Config&, Io& io) {
  // Elsewhere than on macOS launchctl is missing as a rule: nothing is
  // written for a service manager that is not there.
  if (find_on_path("launchctl").empty()) {
    io.out.print("launchctl: No such file or directory\n");
    io.err.print("{}\n", k_macos ? "launchctl is not on PATH: add /bin to PATH, or run `vantle start`"
                                 : "install-launchd is for macOS: on Linux run `vantle install-systemd` (or `vantle "
                                   "start` where no systemd user manager answers)");
    return 1;
  }
  const std::string exe = service_exe();
  const std::string plist = expand_tilde(fmt::format("~/Library/LaunchAgents/{}.plist", k_launchd_label));
  const std::string log = absolute_for_service(daemon_log_path().string());
  const std::string path = service_path(exe);
  const ServiceEnvironment env = service_environment();
  if (std::optional<std::string> odd = first_uncarried(exe, path, log, env)) {
    io.err.print("cannot write {}: {} holds a control character, which a property list cannot carry\n", plist, *odd);
    return 1;
  }
  if (Status written = write_service_file(plist, launchd_plist(exe, path, log, env)); !written) {
    io.err.print("{}\n", written.error().message);
    return 1;
  }
  const std::string domain = fmt::format("gui/{}", ::getuid());
  // The job may not be loaded yet; bootstrap below tells whether all is well.
  (void)call("launchctl", {"bootout", fmt::format("{}/{}", domain, k_launchd_label)});
  if (std::optional<CallFailure> failure = call("launchctl", {"bootstrap", domain, plist})) {
    io.out.print("launchctl: {}\n", failure->message);
    return failure->status;
  }
  io.out.print("installed {} (log {})\n", plist, log);
  note_running_daemon(io);
  return 0;
}

} // namespace vantle
