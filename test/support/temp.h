// Temporary directories and environment variables that clean up after a test.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vantle::test {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class ScopedEnv {
public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

// Sets the process umask for the scope.
class ScopedUmask {
public:
  explicit ScopedUmask(unsigned mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
  unsigned old_;
};

// The permission bits of a file or directory (following links).
unsigned permissions_of(const std::filesystem::path& path);

// A private world: VANTLE_HOME, VANTLE_CONFIG and HOME inside one temporary
// directory, and no caller identity from the test runner's environment.
class TestHome {
public:
  TestHome();
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path state() const { return dir_.path() / "state"; }
  std::filesystem::path config() const { return dir_.path() / "config.toml"; }
  std::filesystem::path home() const { return dir_.path() / "home"; }

private:
  TempDir dir_;
  ScopedEnv vantle_home_;
  ScopedEnv vantle_config_;
  ScopedEnv home_;
  ScopedEnv caller_;
  ScopedEnv zephra_;
  ScopedEnv tmux_;
  ScopedEnv xdg_state_;
  ScopedEnv xdg_config_;
};

void write_file(const std::filesystem::path& path, const std::string& text);
std::string read_file(const std::filesystem::path& path);

} // namespace vantle::test

namespace vantle::test {

// Makes this process (and every program it starts) see a systemd user
// manager that answers: XDG_RUNTIME_DIR names a folder holding a "bus",
// removed at exit. The "not polling" words then stay as they are whatever
// the machine running the tests has; a test that wants no service manager
// sets XDG_RUNTIME_DIR itself.
void pretend_service_manager();

} // namespace vantle::test
