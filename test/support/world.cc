#include "support/world.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/json_file.h"

namespace vantle::test {
namespace fs = std::filesystem;
namespace {

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

} // namespace

BackgroundProcess::BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                                     const RunOptions& options, const fs::path& output_dir) {
  // Processes may be started from several test threads at once.
  static std::atomic<int> serial{0};
  const std::string stem = "process-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  m_out = output_dir / (stem + ".out");
  m_err = output_dir / (stem + ".err");
  std::vector<std::string> env_strings = child_environment(options);
  std::vector<char*> envp = c_strings(env_strings);
  std::vector<std::string> argv_strings = child_arguments(program, args);
  std::vector<char*> argv = c_strings(argv_strings);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (options.cwd) {
    posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
  }
  if (::posix_spawnp(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    m_pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
}

BackgroundProcess::~BackgroundProcess() { kill(); }

bool BackgroundProcess::running() { return m_pid > 0 && !wait(0); }

std::optional<int> BackgroundProcess::wait(double seconds) {
  if (m_status || m_pid <= 0) {
    return m_status;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int status = 0;
    struct rusage usage {};
    const pid_t done = ::wait4(m_pid, &status, WNOHANG, &usage);
    if (done == m_pid) {
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      m_cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
      return m_status;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void BackgroundProcess::kill() {
  if (m_pid > 0 && !m_status) {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_status = -1;
  }
}

std::string BackgroundProcess::out() const { return read_file(m_out); }
std::string BackgroundProcess::err() const { return read_file(m_err); }

World::World(Json scenario) : m_github(std::move(scenario)) {
  const fs::path root = m_dir.path();
  fs::create_directories(root / "home");
  std::string search_path = VANTLE_FAKE_GH_DIR;
  search_path += ':';
  const char* path = std::getenv("PATH");
  search_path += path != nullptr ? path : "/usr/bin:/bin";
  m_env = {
      {"VANTLE_HOME", (root / "state").string()},
      {"VANTLE_CONFIG", (root / "config.toml").string()},
      {"HOME", (root / "home").string()},
      {"VANTLE_API_URL", m_github.base_url()},
      {"PATH", search_path},
      {"FAKE_GH_MODE", "token"},
      {"VANTLE_CALLER", std::nullopt},
      {"ZEPHRA_PANE_ID", std::nullopt},
      {"TMUX_PANE", std::nullopt},
      {"XDG_STATE_HOME", std::nullopt},
      {"XDG_CONFIG_HOME", std::nullopt},
      {"http_proxy", std::nullopt},
      {"https_proxy", std::nullopt},
      {"HTTP_PROXY", std::nullopt},
      {"HTTPS_PROXY", std::nullopt},
      {"ALL_PROXY", std::nullopt},
      {"all_proxy", std::nullopt},
      {"TZ", "UTC"},
  };
}

RunOptions World::options() const {
  RunOptions options;
  options.env = m_env;
  return options;
}

RunResult World::vantle(const std::vector<std::string>& args) const { return run_vantle(args, options()); }

std::unique_ptr<BackgroundProcess> World::start(const std::vector<std::string>& args) const {
  return std::make_unique<BackgroundProcess>(vantle_binary(), args, options(), m_dir.path());
}

std::unique_ptr<BackgroundProcess> World::start_daemon(const std::vector<std::string>& extra) const {
  std::vector<std::string> args{"daemon"};
  args.insert(args.end(), extra.begin(), extra.end());
  return start(args);
}

void World::write_config(const std::string& toml) const { write_file(m_dir.path() / "config.toml", toml); }

Json World::daemon_json() const {
  std::optional<Json> status = read_json_file(state() / "daemon.json");
  return status ? *status : Json::object();
}

bool World::eventually(const std::function<bool()>& condition, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

} // namespace vantle::test
