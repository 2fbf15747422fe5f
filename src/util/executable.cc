#include "util/executable.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace vantle {
namespace {
namespace fs = std::filesystem;

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

} // namespace

std::string running_executable() {
#if defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) {
    return {};
  }
  std::error_code ec;
  const fs::path resolved = fs::canonical(buf.c_str(), ec);
  return ec ? std::string(buf.c_str()) : resolved.string();
#else
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
#endif
}

std::string find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) {
    return {};
  }
  std::string_view rest = path;
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty entry would mean the current directory, which says nothing
    // about where a program started elsewhere finds it.
    if (!dir.empty()) {
      std::string candidate(dir);
      if (candidate.back() != '/') {
        candidate.push_back('/');
      }
      candidate.append(name);
      if (is_executable_file(candidate)) {
        // A relative entry must not stay one: the path may be used elsewhere.
        std::error_code ec;
        const fs::path full = fs::absolute(candidate, ec);
        return ec ? candidate : full.string();
      }
    }
    if (colon == std::string_view::npos) {
      return {};
    }
    rest.remove_prefix(colon + 1);
  }
}

} // namespace vantle
