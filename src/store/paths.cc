#include "store/paths.h"

#include <cstdlib>

#include <fmt/format.h>

#include "util/files.h"
#include "util/text.h"

namespace vantle {
namespace fs = std::filesystem;

std::string_view watch_list_name(WatchList list) { return list == WatchList::watch ? "watch" : "commit-watch"; }

std::string expand_tilde(std::string_view text) {
  if (text != "~" && text.substr(0, 2) != "~/") {
    return std::string(text);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr) {
    return std::string(text);
  }
  std::string_view rest = text.size() > 2 ? text.substr(2) : std::string_view();
  if (rest.empty()) {
    return home;
  }
  if (rest.front() == '/') {
    return std::string(rest);
  }
  std::string out = home;
  if (out.empty() || out.back() != '/') {
    out.push_back('/');
  }
  out.append(rest);
  return out;
}

std::string env_path_or(const char* variable, std::string_view fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && *value != '\0' && is_valid_utf8(value)) {
    return value;
  }
  return expand_tilde(fallback);
}

std::string xdg_default(const char* variable, std::string_view leaf, std::string_view fallback) {
  const char* base = std::getenv(variable);
  if (base == nullptr || *base != '/' || !is_valid_utf8(base)) {
    return std::string(fallback);
  }
  std::string path = base;
  if (path.back() != '/') {
    path.push_back('/');
  }
  return path.append(leaf);
}

fs::path state_home() {
  fs::path home = env_path_or("VANTLE_HOME", xdg_default("XDG_STATE_HOME", "vantle", "~/.local/state/vantle"));
  make_private_dir(home);
  make_private_dir(home / "prs");
  return home;
}

namespace {
fs::path in_state(std::string_view name) { return state_home() / name; }

// A part of a record's file name. Every name GitHub allows, and every one
// the reference parsers accept, stays as it is; a byte that could end the
// name early (NUL), leave the directory ("/"), or make two references share
// a file ("%") is written "%XX", and so are control characters. So no
// reference, whatever its source, names a file outside prs/ or commits/.
std::string file_name_part(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (const char c : part) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == '%') {
      out += fmt::format("%{:02X}", byte);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Records of github.com keep the names they always had; another host's go
// behind "{host}@", which no owner name can hold (owners have neither "@"
// nor "."), so two repositories of one name on two hosts never share a file.
std::string record_stem(std::string_view host, std::string_view owner, std::string_view name, std::string_view item) {
  const std::string stem = fmt::format("{}__{}__{}", file_name_part(owner), file_name_part(name), file_name_part(item));
  return host.empty() ? stem : fmt::format("{}@{}", file_name_part(host), stem);
}

} // namespace

fs::path pr_record_path(const PrRef& ref) { return pr_record_path(state_home() / "prs", ref); }

fs::path pr_record_path(const fs::path& prs_dir, const PrRef& ref) {
  return prs_dir / (record_stem(ref.host, ref.owner, ref.name, std::to_string(ref.number)) + ".json");
}

fs::path commits_dir() { return state_home() / "commits"; }

fs::path commit_record_path(const CommitRef& ref) {
  fs::path dir = commits_dir();
  make_private_dir(dir);
  return dir / (record_stem(ref.host, ref.owner, ref.name, ref.sha) + ".json");
}

fs::path watch_list_path(WatchList list) { return in_state(fmt::format("{}.json", watch_list_name(list))); }
fs::path lock_path(WatchList list) { return in_state(fmt::format("{}.lock", watch_list_name(list))); }
fs::path daemon_status_path() { return in_state("daemon.json"); }
fs::path daemon_lock_path() { return in_state("daemon.lock"); }
fs::path runs_path() { return in_state("runs.json"); }
fs::path events_path() { return in_state("events.jsonl"); }
fs::path events_old_path() { return in_state("events.jsonl.1"); }
fs::path repos_path() { return in_state("repos.json"); }
fs::path nudge_path() { return in_state("nudge"); }
fs::path daemon_log_path() { return in_state("daemon.log"); }

} // namespace vantle
