#include "store/waiters.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <system_error>

#include <signal.h>
#include <unistd.h>

#include "store/json_file.h"
#include "store/paths.h"
#include "util/files.h"
#include "util/json.h"

namespace vantle {
namespace {

// Only a process that is gone for sure (ESRCH) makes a file dead: EPERM
// still means a live process.
bool process_alive(std::int64_t pid) {
  if (pid <= 0 || pid > INT32_MAX) {
    return false;
  }
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

std::optional<std::int64_t> pid_of_name(const std::filesystem::path& file) {
  if (file.extension() != ".json") {
    return std::nullopt;
  }
  const std::string stem = file.stem().string();
  std::int64_t pid = 0;
  const auto [end, ec] = std::from_chars(stem.data(), stem.data() + stem.size(), pid);
  if (ec != std::errc() || end != stem.data() + stem.size() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

std::optional<Waiter> parse_waiter(const Json& json, std::int64_t pid) {
  if (!json.is_object()) {
    return std::nullopt;
  }
  const Json& ref = json_at(json, {"ref"});
  const Json& kind = json_at(json, {"kind"});
  if (!ref.is_string() || !kind.is_string() || (kind != "pr" && kind != "commit")) {
    return std::nullopt;
  }
  Waiter waiter;
  waiter.pid = pid;
  waiter.ref = ref.get<std::string>();
  waiter.kind = kind.get<std::string>();
  waiter.until = lenient_time(json_at(json, {"until"}));
  waiter.started = lenient_time(json_at(json, {"started"})).value_or(0);
  waiter.refreshed = lenient_time(json_at(json, {"refreshed"})).value_or(0);
  return waiter;
}

} // namespace

std::filesystem::path waiters_dir() { return state_home() / "waiters"; }

std::filesystem::path waiter_path(std::int64_t pid) { return waiters_dir() / (std::to_string(pid) + ".json"); }

Status write_waiter(const Waiter& waiter) {
  make_private_dir(waiters_dir());
  OrderedJson json = OrderedJson::object();
  json["pid"] = waiter.pid;
  json["ref"] = waiter.ref;
  json["kind"] = waiter.kind;
  json["until"] = waiter.until ? OrderedJson(*waiter.until) : OrderedJson(nullptr);
  json["started"] = waiter.started;
  json["refreshed"] = waiter.refreshed;
  return write_json_atomic(waiter_path(waiter.pid), json);
}

void remove_waiter(std::int64_t pid) { ::unlink(waiter_path(pid).c_str()); }

std::vector<Waiter> live_waiters(double now) {
  std::vector<Waiter> live;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(waiters_dir(), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path file = it->path();
    if (is_temporary_name(file.filename().native())) {
      continue; // a write in progress; housekeeping removes abandoned ones
    }
    const std::optional<std::int64_t> pid = pid_of_name(file);
    const std::optional<Json> json = pid ? read_json_file(file) : std::nullopt;
    std::optional<Waiter> waiter = json ? parse_waiter(*json, *pid) : std::nullopt;
    if (!waiter || !process_alive(*pid) || now - static_cast<double>(waiter->refreshed) > k_waiter_stale_seconds) {
      ::unlink(file.c_str());
      continue;
    }
    live.push_back(std::move(*waiter));
  }
  return live;
}

} // namespace vantle
