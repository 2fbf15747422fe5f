// Runs the built vantle (or any program) as a child process, the way an
// agent would, and captures what it prints.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::test {

struct RunResult {
  int status = -1; // exit status, or -1 for a signal or a time-out
  std::string out;
  std::string err;
};

// Standard error of `state` without the line it prints, where standard error
// is no terminal, once it has waited 2 seconds for the daemon ("vantle: REF:
// waiting for the daemon to read it (at most 90s)"): whether a run waited
// that long depends on the machine's load.
inline std::string without_waiting_line(std::string err) {
  constexpr std::string_view k_tail = ": waiting for the daemon to read it (at most 90s)\n";
  if (err.rfind("vantle: ", 0) == 0) {
    if (const std::size_t end = err.find('\n');
        end != std::string::npos && std::string_view(err).substr(0, end + 1).ends_with(k_tail)) {
      err.erase(0, end + 1);
    }
  }
  return err;
}

struct RunOptions {
  // Variables to set (a value) or remove (nullopt) on top of this process's
  // environment.
  std::map<std::string, std::optional<std::string>> env;
  std::string input;
  std::optional<std::string> cwd;
  double timeout_seconds = 120;
};

// The environment strings ("NAME=value") of this process with the options
// changes applied, and the argument strings with the program first.
std::vector<std::string> child_environment(const RunOptions& options);
std::vector<std::string> child_arguments(const std::string& program, const std::vector<std::string>& args);
// Pointers into such strings, ending with nullptr, for posix_spawn.
std::vector<char*> c_strings(std::vector<std::string>& strings);

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

// The vantle binary under test.
RunResult run_vantle(const std::vector<std::string>& args, const RunOptions& options = {});

std::string vantle_binary();

} // namespace vantle::test
