#include "cli/cmd_start.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cli/service.h"
#include "store/daemon_lock.h"
#include "store/daemon_status.h"
#include "store/paths.h"
#include "util/files.h"
#include "util/result.h"
#include "util/text.h"
#include "wait/health.h"

namespace vantle {
namespace {
namespace fs = std::filesystem;

constexpr double k_step = 0.1;

// The pid of the daemon running on the state directory: the one holding
// its lock (as it wrote it there, else as daemon.json says); nothing when
// no process holds the lock.
std::optional<pid_t> running_daemon() {
  const std::optional<pid_t> holder = daemon_lock_holder();
  if (!holder) {
    return std::nullopt;
  }
  if (*holder > 0) {
    return holder;
  }
  const DaemonStatus status = read_daemon_status_file();
  if (status.pid && status.pid->integer() && pid_alive(status)) {
    return static_cast<pid_t>(*status.pid->integer());
  }
  return 0;
}

std::string pid_text(pid_t pid) { return pid > 0 ? std::to_string(pid) : std::string("?"); }

// Opens daemon.log for appending, moving a log past the cap aside first.
int open_log(const fs::path& log) {
  std::error_code ec;
  if (fs::file_size(log, ec) >= k_daemon_log_cap && !ec) {
    fs::rename(log, fs::path(log.string() + ".old"), ec);
  }
  return ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
}

// The last non-empty line the log holds after `from` bytes.
std::string last_log_line(const fs::path& log, std::uintmax_t from) {
  std::ifstream in(log, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  std::string text(64 * 1024, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::string_view rest = text;
  while (!rest.empty() && rest.back() == '\n') {
    rest.remove_suffix(1);
  }
  const std::size_t newline = rest.rfind('\n');
  return std::string(newline == std::string_view::npos ? rest : rest.substr(newline + 1));
}

// In the child: a session of its own (no terminal's hang-up reaches it),
// standard input from /dev/null, both outputs to the log, then the daemon.
[[noreturn]] void become_daemon(const std::string& exe, int log) {
  ::setsid();
  const int null = ::open("/dev/null", O_RDONLY);
  if (null >= 0) {
    ::dup2(null, 0);
  }
  ::dup2(log, 1);
  ::dup2(log, 2);
  char* const argv[] = {const_cast<char*>("vantle"), const_cast<char*>("daemon"), nullptr};
  ::execv(exe.c_str(), argv);
  const std::string failure = fmt::format("cannot run {} daemon: {}\n", exe, error_text(errno));
  (void)!::write(2, failure.data(), failure.size());
  ::_exit(127);
}

bool names_pid(pid_t pid) {
  const DaemonStatus status = read_daemon_status_file();
  return status.pid && status.pid->integer() == static_cast<std::int64_t>(pid);
}

} // namespace

CommandResult cmd_start(const Config&, Io& io) {
  const std::string home = state_home().string();
  if (const std::optional<pid_t> running = running_daemon()) {
    io.err.print("vantle daemon (pid {}) is already running on {}; `vantle stop` stops it\n", pid_text(*running), home);
    return 1;
  }
  const std::string exe = self_executable();
  if (exe.empty()) {
    return fail(std::string("cannot tell where this executable is, to start its daemon"));
  }
  make_private_dir(state_home());
  const fs::path log = daemon_log_path();
  const int log_fd = open_log(log);
  if (log_fd < 0) {
    io.err.print("cannot open {}: {}\n", log.string(), error_text(errno));
    return 1;
  }
  struct stat st {};
  const std::uintmax_t from = ::fstat(log_fd, &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(log_fd);
    io.err.print("cannot start the daemon: {}\n", error_text(errno));
    return 1;
  }
  if (child == 0) {
    become_daemon(exe, log_fd);
  }
  ::close(log_fd);
  const double t0 = io.clock.monotonic();
  while (io.clock.monotonic() - t0 < k_start_stop_wait) {
    if (names_pid(child)) {
      io.out.print("vantle daemon started (pid {}), log: {}\n", child, log.string());
      return 0;
    }
    int wait_status = 0;
    if (::waitpid(child, &wait_status, WNOHANG) == child) {
      const std::string said = last_log_line(log, from);
      io.err.print("vantle daemon (pid {}) ended at once{}{}; log: {}\n", child, said.empty() ? "" : ": ",
                   terminal_safe(said), log.string());
      return 1;
    }
    io.clock.sleep(k_step);
  }
  io.err.print("vantle daemon (pid {}) started but has not written {} within {}s; see {}\n", child,
               daemon_status_path().string(), k_start_stop_wait, log.string());
  return 1;
}

CommandResult cmd_stop(const Config&, Io& io) {
  const std::optional<pid_t> running = running_daemon();
  if (!running) {
    io.out.print("vantle daemon is not running (home {})\n", state_home().string());
    return 0;
  }
  const pid_t pid = *running;
  if (pid <= 0) {
    io.err.print("a vantle daemon holds {} but its pid is not known; stop it by hand\n", daemon_lock_path().string());
    return 1;
  }
  if (::kill(pid, SIGTERM) != 0) {
    if (errno == ESRCH) {
      io.out.print("vantle daemon is not running (home {})\n", state_home().string());
      return 0;
    }
    io.err.print("cannot stop the vantle daemon (pid {}): {}\n", pid, error_text(errno));
    return 1;
  }
  const double t0 = io.clock.monotonic();
  while (io.clock.monotonic() - t0 < k_start_stop_wait) {
    // The lock ends with the process (a child of another process may stay
    // a zombie for a while, and counts as gone).
    if (!daemon_lock_holder()) {
      // Its parent reaps it a moment later; until then `status` would
      // still find the process.
      for (int i = 0; i < 20 && ::kill(pid, 0) == 0; ++i) {
        io.clock.sleep(k_step / 2);
      }
      io.out.print("vantle daemon (pid {}) stopped\n", pid);
      return 0;
    }
    io.clock.sleep(k_step);
  }
  io.err.print("vantle daemon (pid {}) did not stop within {}s\n", pid, k_start_stop_wait);
  return 1;
}

} // namespace vantle
