#include "store/json_file.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "store/paths.h"

namespace vantle {
namespace fs = std::filesystem;
namespace {

// Eight random bytes: another process of the user cannot plant a file or a
// link at the name in advance.
constexpr std::size_t k_temp_random_bytes = 8;

// The temporary file is created 0600 (a umask can only narrow that) and not
// changed after: no other user may ever open it, and the write costs one
// create, one write and one rename.
Status write_text_atomic(const fs::path& path, const std::string& text) {
  fs::path temp = path;
  temp += fmt::format(".{}.{}.tmp", ::getpid(), random_hex(k_temp_random_bytes));
  if (Status written = write_new_private_file(temp, text, 0600); !written) {
    return written;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(os_error(fmt::format("cannot replace {}", path.string()), err));
  }
  return {};
}

} // namespace

Status write_json_atomic(const fs::path& path, const Json& value) { return write_text_atomic(path, to_pretty(value)); }

Status write_json_atomic(const fs::path& path, const OrderedJson& value) {
  return write_text_atomic(path, to_pretty(value));
}

bool is_temporary_name(std::string_view name) { return name.size() > 4 && name.ends_with(".tmp"); }

Result<std::string, FileReadError> read_state_file(const fs::path& path) {
  return read_regular_file(path, k_max_state_file_bytes);
}

std::optional<std::string> read_file_text(const fs::path& path) {
  Result<std::string, FileReadError> text = read_state_file(path);
  if (!text) {
    return std::nullopt;
  }
  return std::move(text).value();
}

std::optional<std::string> state_file_problem(const fs::path& path) {
  std::optional<FileReadError> problem = regular_file_problem(path, k_max_state_file_bytes);
  if (!problem || problem->missing) {
    return std::nullopt;
  }
  return fmt::format("cannot read {}: {}", path.string(), problem->reason);
}

std::optional<Json> read_json_file(const fs::path& path, const DuplicatePolicy& allow_duplicates) {
  std::optional<std::string> text = read_file_text(path);
  if (!text) {
    return std::nullopt;
  }
  return parse_json_strict(*text, allow_duplicates);
}

std::vector<fs::path> list_pr_record_files() {
  std::vector<fs::path> paths;
  std::error_code ec;
  fs::directory_iterator it(state_home() / "prs", ec);
  if (ec) {
    return paths;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      break;
    }
    const fs::path& p = it->path();
    // An extension is a final "." that is not the name's first character.
    const std::string name = p.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "json") {
      paths.push_back(p);
    }
  }
  // All entries share one directory, so comparing the whole native texts is
  // comparing the names byte by byte, and much cheaper than path::compare.
  std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return paths;
}

} // namespace vantle
