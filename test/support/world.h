// A private world for binary-level tests: a temporary state directory and
// configuration, a fake GitHub on loopback, a fake `gh` first on PATH, and
// the built vantle run in it — once, or as a daemon in the background.
#pragma once

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <sys/types.h>

#include "support/binary.h"
#include "support/fake_github.h"
#include "support/temp.h"

namespace vantle::test {

// A child process whose output goes to files; killed (and reaped) when it
// goes out of scope.
class BackgroundProcess {
public:
  BackgroundProcess(const std::string& program, const std::vector<std::string>& args, const RunOptions& options,
                    const std::filesystem::path& output_dir);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t pid() const { return m_pid; }
  bool running();
  // Waits up to `seconds` for the process to end; its exit status, or
  // nothing while it still runs.
  std::optional<int> wait(double seconds);
  void kill();
  // User plus system CPU seconds of the process, once it has been reaped by
  // wait() (0 before, and after kill()).
  double cpu_seconds() const { return m_cpu_seconds; }
  std::string out() const;
  std::string err() const;

private:
  pid_t m_pid = -1;
  std::optional<int> m_status;
  double m_cpu_seconds = 0;
  std::filesystem::path m_out;
  std::filesystem::path m_err;
};

class World {
public:
  explicit World(Json scenario = Json::object());

  // Environment for vantle: VANTLE_HOME, VANTLE_CONFIG, HOME, VANTLE_API_URL,
  // PATH with the fake gh first, and no caller identity or proxies.
  RunOptions options() const;
  RunResult vantle(const std::vector<std::string>& args) const;
  // `vantle daemon` in the background, in its real loop.
  std::unique_ptr<BackgroundProcess> start_daemon(const std::vector<std::string>& extra = {}) const;
  // The same with other arguments (a waiting command, say).
  std::unique_ptr<BackgroundProcess> start(const std::vector<std::string>& args) const;

  void write_config(const std::string& toml) const;
  std::filesystem::path state() const { return m_dir.path() / "state"; }
  Json daemon_json() const;
  // Polls `condition` every 50 ms for up to `seconds`.
  static bool eventually(const std::function<bool()>& condition, double seconds = 30);

  FakeGitHub& github() { return m_github; }
  std::map<std::string, std::optional<std::string>>& env() { return m_env; }

private:
  TempDir m_dir;
  FakeGitHub m_github;
  std::map<std::string, std::optional<std::string>> m_env;
  mutable int m_processes = 0;
};

// Runs `run` for every case (each on its own thread, all at once) whose
// `name` contains the text of the environment variable `only` when that is
// set, and waits for them all; an exception fails the test, naming the case.
template <class Case>
void run_side_by_side(const std::vector<Case>& cases, const char* only, void (*run)(const Case&)) {
  const char* wanted = std::getenv(only);
  std::vector<std::thread> threads;
  for (const Case& c : cases) {
    if (wanted != nullptr && c.name.find(wanted) == std::string::npos) {
      continue;
    }
    threads.emplace_back([&c, run] {
      try {
        run(c);
      } catch (const std::exception& e) {
        ADD_FAILURE() << c.name << ": " << e.what();
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
}

} // namespace vantle::test
