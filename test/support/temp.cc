#include "support/temp.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>

namespace vantle::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "vantle-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests make directories read-only; give the owner back every right first.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    old_ = old;
  }
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

TestHome::TestHome()
    : vantle_home_("VANTLE_HOME", (dir_.path() / "state").string()),
      vantle_config_("VANTLE_CONFIG", (dir_.path() / "config.toml").string()),
      home_("HOME", (dir_.path() / "home").string()), caller_("VANTLE_CALLER", std::nullopt),
      zephra_("ZEPHRA_PANE_ID", std::nullopt), tmux_("TMUX_PANE", std::nullopt),
      xdg_state_("XDG_STATE_HOME", std::nullopt), xdg_config_("XDG_CONFIG_HOME", std::nullopt) {
  fs::create_directories(dir_.path() / "home");
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

ScopedUmask::ScopedUmask(unsigned mask) : old_(::umask(static_cast<mode_t>(mask))) {}
ScopedUmask::~ScopedUmask() { ::umask(static_cast<mode_t>(old_)); }

unsigned permissions_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return 0xffff;
  }
  return st.st_mode & 07777;
}

} // namespace vantle::test

namespace vantle::test {
namespace {

// Built on first use: test files call pretend_service_manager() from their
// own static initialisers, which may run before this file's.
std::filesystem::path& runtime_dir() {
  static std::filesystem::path dir;
  return dir;
}

void remove_runtime_dir() {
  std::error_code ec;
  std::filesystem::remove_all(runtime_dir(), ec);
}

} // namespace

void pretend_service_manager() {
  std::filesystem::path& dir = runtime_dir();
  if (!dir.empty()) {
    return;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "vantle-runtime-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return;
  }
  dir = pattern;
  std::ofstream(dir / "bus") << "";
  ::setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
  std::atexit(remove_runtime_dir);
}

} // namespace vantle::test
