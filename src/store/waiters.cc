#include "store/waiters.h"

#include <atomic>
#include <cctype>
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

struct WaiterName {
  std::int64_t pid = 0;
  std::uint64_t serial = 0;
};

// "<pid>.json" or "<pid>-<serial>.json", both numbers positive and plain
// decimal.
std::optional<WaiterName> parse_name(const std::filesystem::path& file) {
  if (file.extension() != ".json") {
    return std::nullopt;
  }
  const std::string stem = file.stem().string();
  const char* const last = stem.data() + stem.size();
  WaiterName name;
  const auto [end, ec] = std::from_chars(stem.data(), last, name.pid);
  if (ec != std::errc() || name.pid <= 0) {
    return std::nullopt;
  }
  if (end == last) {
    return name;
  }
  if (*end != '-' || end + 1 == last || !std::isdigit(static_cast<unsigned char>(end[1]))) {
    return std::nullopt;
  }
  const auto [rest, ec2] = std::from_chars(end + 1, last, name.serial);
  if (ec2 != std::errc() || rest != last || name.serial == 0) {
    return std::nullopt;
  }
  return name;
}

std::optional<Waiter> parse_waiter(const Json& json, WaiterName name) {
  if (!json.is_object()) {
    return std::nullopt;
  }
  const Json& ref = json_at(json, {"ref"});
  const Json& kind = json_at(json, {"kind"});
  if (!ref.is_string() || !kind.is_string() || (kind != "pr" && kind != "commit")) {
    return std::nullopt;
  }
  Waiter waiter;
  waiter.pid = name.pid;
  waiter.serial = name.serial;
  waiter.ref = ref.get<std::string>();
  waiter.kind = kind.get<std::string>();
  waiter.until = lenient_time(json_at(json, {"until"}));
  waiter.started = lenient_time(json_at(json, {"started"})).value_or(0);
  waiter.refreshed = lenient_time(json_at(json, {"refreshed"})).value_or(0);
  return waiter;
}

} // namespace

std::filesystem::path waiters_dir() { return state_home() / "waiters"; }

std::filesystem::path waiter_path(std::int64_t pid, std::uint64_t serial) {
  return waiters_dir() /
         (serial == 0 ? std::to_string(pid) + ".json" : std::to_string(pid) + "-" + std::to_string(serial) + ".json");
}

std::uint64_t next_waiter_serial() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

Status write_waiter(const Waiter& waiter) {
  make_private_dir(waiters_dir());
  OrderedJson json = OrderedJson::object();
  json["pid"] = waiter.pid;
  json["ref"] = waiter.ref;
  json["kind"] = waiter.kind;
  json["until"] = waiter.until ? OrderedJson(*waiter.until) : OrderedJson(nullptr);
  json["started"] = waiter.started;
  json["refreshed"] = waiter.refreshed;
  return write_json_atomic(waiter_path(waiter.pid, waiter.serial), json);
}

void remove_waiter(std::int64_t pid, std::uint64_t serial) { ::unlink(waiter_path(pid, serial).c_str()); }

std::vector<Waiter> live_waiters(double now) {
  std::vector<Waiter> live;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(waiters_dir(), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path file = it->path();
    if (is_temporary_name(file.filename().native())) {
      continue; // a write in progress; housekeeping removes abandoned ones
    }
    const std::optional<WaiterName> name = parse_name(file);
    const std::optional<Json> json = name ? read_json_file(file) : std::nullopt;
    std::optional<Waiter> waiter = json ? parse_waiter(*json, *name) : std::nullopt;
    const double age = waiter ? now - static_cast<double>(waiter->refreshed) : 0;
    if (!waiter || !process_alive(name->pid) || age > static_cast<double>(k_waiter_stale_seconds) ||
        -age > static_cast<double>(k_waiter_ahead_seconds)) {
      ::unlink(file.c_str());
      continue;
    }
    live.push_back(std::move(*waiter));
  }
  return live;
}

} // namespace vantle
