// Shared by the fuzz targets: one private temporary directory per process,
// used as HOME and as the state directory, and one reusable input file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace vantle::fuzz {

// The process's temporary directory under $TMPDIR, made on first use.
// libFuzzer ends the process without running exit handlers, so nothing
// removes it here: fuzz/run.sh points TMPDIR into its own work directory and
// removes that.
inline const std::filesystem::path& temp_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantle-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    return std::filesystem::path(pattern);
  }();
  return dir;
}

// Points HOME, VANTLE_HOME and VANTLE_CONFIG into the temporary directory, so
// nothing the readers or writers touch lies outside it. Call once, from
// LLVMFuzzerInitialize.
inline void isolate_environment() {
  const std::filesystem::path& dir = temp_dir();
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("VANTLE_HOME", (dir / "state").c_str(), 1);
  ::setenv("VANTLE_CONFIG", (dir / "config.toml").c_str(), 1);
  for (const char* name : {"VANTLE_CALLER", "ZEPHRA_PANE_ID", "TMUX_PANE"}) {
    ::unsetenv(name);
  }
  std::error_code ec;
  std::filesystem::create_directories(dir / "state", ec);
}

// Replaces the file's content with the bytes (the same path every run).
inline void write_bytes(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!file) {
    std::fprintf(stderr, "cannot write the input file %s\n", path.c_str());
    std::abort();
  }
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Stops the run with a message when a property of the code under test fails;
// libFuzzer then saves the input as a crash.
inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
  }
}

} // namespace vantle::fuzz
