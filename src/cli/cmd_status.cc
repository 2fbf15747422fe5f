// `vantle status`: the daemon's health and GitHub budget, from local files.
#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/commands.h"
#include "daemon/state.h"
#include "store/json_file.h"
#include "store/paths.h"
#include "store/watch_list.h"
#include "util/text.h"
#include "util/time.h"
#include "wait/health.h"

namespace vantle {
namespace {

constexpr double k_health_age = 300;

// A value of daemon.json as people read it: None, True, False, the text
// itself, or compact JSON; an error text from GitHub only ever as text.
std::string render_value(const Json& status, const char* key) {
  const Json& value = json_at(status, {key});
  if (value.is_null()) {
    return "None";
  }
  if (value.is_boolean()) {
    return value.get<bool>() ? "True" : "False";
  }
  if (value.is_string()) {
    return terminal_safe(value.get_ref<const std::string&>());
  }
  return terminal_safe(to_compact(value));
}

// A count that may not be known yet (before the first successful poll).
std::string render_count(const Json& status, const char* key) {
  return json_at(status, {key}).is_null() ? "?" : render_value(status, key);
}

std::int64_t seconds_since(double now, const Json& time) {
  return saturating_i64(now - (time.is_number() ? time.get<double>() : 0.0));
}

// "HH:MM", with the date in front when it is not today's.
std::string clock_time(double t, double now) { return format_local_when(saturating_i64(t), saturating_i64(now)); }

std::string rate_member(const Json& status, const char* member) {
  const Json& rate = json_at(status, {"rate"});
  if (!rate.is_object() || !rate.contains(member)) {
    return "?";
  }
  return render_value(rate, member);
}

// The entries of a watch list; one that cannot be read counts 0, and `err`
// says why.
std::size_t watch_count(WatchList list, Io& io) {
  Result<WatchMap, std::string> map = read_watch_list(list);
  if (!map) {
    io.err.print("{}\n", map.error());
    return 0;
  }
  return map->size();
}

// What the command reads besides daemon.json.
struct Counts {
  std::size_t watches = 0;
  std::size_t pr_files = 0;
  std::size_t commits_watched = 0;
};

Counts count_files(Io& io) {
  return {watch_count(WatchList::watch, io), list_pr_record_files().size(), watch_count(WatchList::commit_watch, io)};
}

// One word for the daemon: never ran, not running (its process is gone),
// failing (alive but not healthy), healthy.
const char* verdict(const Json& status, bool healthy) {
  if (status.empty()) {
    return "never ran";
  }
  if (healthy) {
    return "healthy";
  }
  return pid_alive(status) ? "failing" : "not running";
}

// The hosts besides the first that the daemon polls, by name, in the order
// daemon.json holds them.
std::vector<std::string> other_hosts(const Json& status) {
  std::vector<std::string> names;
  if (const Json& hosts = json_at(status, {"hosts"}); hosts.is_object()) {
    for (const auto& [name, own] : hosts.items()) {
      if (own.is_object()) {
        names.push_back(name);
      }
    }
  }
  return names;
}

// One word for a host's polls, as `verdict` for the daemon: "paused" (the
// rate limit), "degraded" (GitHub keeps failing), "healthy", or "failing".
const char* host_verdict(const Json& own, double now) {
  if (is_rate_paused(own, now)) {
    return "paused";
  }
  if (is_degraded(own, now)) {
    return "degraded";
  }
  return daemon_healthy(own, k_health_age, now) ? "healthy" : "failing";
}

// Each other host's polls: its verdict, last poll, interval, budget and
// last error, for `--json`.
Json hosts_json(const Json& status, double now) {
  Json out = Json::object();
  for (const std::string& name : other_hosts(status)) {
    const Json own = host_status(status, name, false);
    Json host = Json::object();
    host["state"] = host_verdict(own, now);
    for (const char* key : {"last_poll", "last_poll_ok", "interval", "rate", "rate_limited_until", "degraded_since",
                            "last_error", "tracked", "tracked_commits", "skipped", "fast_lane"}) {
      host[key] = json_at(own, {key});
    }
    out[name] = std::move(host);
  }
  return out;
}

// The same facts as the text, for agents: one compact object, keys in
// ascending byte order.
Json status_json(const Json& status, bool healthy, double now, Io& io) {
  const auto raw = [&](const char* key) { return json_at(status, {key}); };
  const Json& last_poll = raw("last_poll");
  Json out = Json::object();
  out["daemon"] = verdict(status, healthy);
  out["healthy"] = healthy;
  out["message"] = healthy ? Json(nullptr) : Json(unhealthy_message(status, now));
  out["pid"] = raw("pid");
  out["alive"] = pid_alive(status);
  out["started"] = raw("started");
  // The times as stored, and only while they count.
  out["polling_since"] = is_polling(status, now) ? raw("polling_since") : Json(nullptr);
  out["paused_until"] = is_rate_paused(status, now) ? raw("rate_limited_until") : Json(nullptr);
  out["degraded_since"] = is_degraded(status, now) ? raw("degraded_since") : Json(nullptr);
  out["last_poll"] = last_poll;
  out["last_poll_age"] = last_poll.is_number() ? Json(seconds_since(now, last_poll)) : Json(nullptr);
  out["last_poll_ok"] = raw("last_poll_ok");
  out["last_poll_outcome"] =
      last_poll.is_null() ? Json(nullptr) : Json(raw("last_poll_ok") == last_poll ? "ok" : "failed");
  out["poll_seconds"] = raw("poll_seconds");
  out["interval"] = raw("interval");
  out["rate"] = raw("rate");
  out["fast_lane"] = raw("fast_lane");
  for (const char* key :
       {"last_error", "last_error_at", "last_error_transient", "skipped", "tracked", "tracked_commits"}) {
    out[key] = raw(key);
  }
  const Counts counts = count_files(io);
  out["watches"] = counts.watches;
  out["pr_files"] = counts.pr_files;
  out["commits_watched"] = counts.commits_watched;
  out["hosts"] = hosts_json(status, now);
  out["home"] = state_home().string();
  out["version"] = k_version;
  return out;
}

// "fast lane: 3 awaited items every 10s, 214 requests in the last hour",
// and why the last read failed; nothing from a daemon that does not say.
std::optional<std::string> fast_lane_line(const Json& lane) {
  if (!lane.is_object()) {
    return std::nullopt;
  }
  const auto count = [&](const char* key) {
    const Json& value = json_at(lane, {key});
    return value.is_number_integer() ? value.get<std::int64_t>() : 0;
  };
  if (count("interval") <= 0) {
    return "fast lane: off (wait_interval is 0)";
  }
  const std::int64_t items = count("items");
  std::string line = fmt::format("fast lane: {} awaited item{} every {}s, {} requests in the last hour", items,
                                 items == 1 ? "" : "s", count("interval"), count("requests_last_hour"));
  if (const Json& error = json_at(lane, {"last_error"}); error.is_string()) {
    line += fmt::format("; last read failed: {}", error.get<std::string>());
  }
  return line;
}

// One line for each other host the daemon polls, with its own budget,
// pause and back-off, and its last error and fast lane when it has them:
//   host ghe.example.com: PAUSED by the GitHub rate limit until 14:05  last poll 12s ago  interval 600s  tracked 3
//   github budget 0 left (reset 2026-12-15T14:05:00Z)
void print_other_hosts(const Json& status, double now, Io& io) {
  for (const std::string& name : other_hosts(status)) {
    const Json own = host_status(status, name, false);
    std::string state;
    if (std::optional<double> until = is_rate_paused(own, now)) {
      state = fmt::format("PAUSED by the GitHub rate limit until {}", clock_time(*until, now));
    } else if (std::optional<double> since = is_degraded(own, now)) {
      state = fmt::format("DEGRADED since {}: GitHub keeps failing its requests", clock_time(*since, now));
    } else {
      state = daemon_healthy(own, k_health_age, now) ? "healthy" : "NOT polling";
    }
    io.out.print("host {}: {}  last poll {}s ago  interval {}s  tracked {}  github budget {} left (reset {})\n", name,
                 state, seconds_since(now, json_at(own, {"last_poll"})), render_value(own, "interval"),
                 render_count(own, "tracked"), rate_member(own, "remaining"), rate_member(own, "resetAt"));
    if (truthy(json_at(own, {"last_error"}))) {
      io.out.print("host {}: last error: {}\n", name, render_value(own, "last_error"));
    }
    if (const std::optional<std::string> line = fast_lane_line(json_at(own, {"fast_lane"}))) {
      io.out.print("host {}: {}\n", name, *line);
    }
  }
}

void print_text(const Json& status, bool healthy, double now, Io& io) {
  const std::string pid = render_value(status, "pid");
  if (const std::optional<FutureTime> future = future_poll_time(status, now)) {
    io.out.print("clock: {}\n", clock_message(*future));
  }
  if (std::optional<double> until = is_rate_paused(status, now)) {
    io.out.print("daemon: PAUSED by the GitHub rate limit until {} (pid {}, alive). `vantle wait` keeps waiting and "
                 "resumes by itself. Do not poll GitHub by hand meanwhile: your calls hit the same exhausted limit.\n",
                 clock_time(*until, now), pid);
  }
  if (std::optional<double> since = is_degraded(status, now)) {
    io.out.print("daemon: DEGRADED since {}: GitHub keeps failing its requests (5xx or timeouts), and vantle keeps "
                 "retrying (pid {}, alive). `vantle wait` keeps waiting on the last good state. Do not poll GitHub by "
                 "hand meanwhile: it is failing for you too.\n",
                 clock_time(*since, now), pid);
  }
  std::string polling;
  if (std::optional<double> since = is_polling(status, now)) {
    polling = fmt::format("polling now ({}s)  ", saturating_i64(now - *since));
  }
  const std::string took = truthy(json_at(status, {"poll_seconds"}))
                               ? fmt::format("last poll took {}s  ", render_value(status, "poll_seconds"))
                               : std::string();
  io.out.print("daemon: {} pid {}  last poll {}s ago  interval {}s  tracked {}  {}{}github budget {} left (reset {})\n",
               healthy ? "healthy" : "NOT polling", pid, seconds_since(now, json_at(status, {"last_poll"})),
               render_value(status, "interval"), render_count(status, "tracked"), polling, took,
               rate_member(status, "remaining"), rate_member(status, "resetAt"));
  if (truthy(json_at(status, {"last_error"}))) {
    io.out.print("last error: {}\n", render_value(status, "last_error"));
  }
  if (truthy(json_at(status, {"skipped"}))) {
    io.out.print("last poll skipped {} PRs/commits GitHub could not return; their previous state is kept\n",
                 render_value(status, "skipped"));
  }
  const Counts counts = count_files(io);
  io.out.print("watches: {}  PR files: {}  commits watched: {}\n", counts.watches, counts.pr_files,
               counts.commits_watched);
  if (const std::optional<std::string> line = fast_lane_line(json_at(status, {"fast_lane"}))) {
    io.out.print("{}\n", *line);
  }
  print_other_hosts(status, now, io);
}

} // namespace

CommandResult cmd_status(bool json, const Config&, Io& io) {
  const double now = io.clock.now();
  const Json status = load_daemon_status();
  const bool healthy = daemon_healthy(status, k_health_age, now);
  if (json) {
    io.out.print("{}\n", to_compact(status_json(status, healthy, now, io)));
    return healthy ? 0 : 4;
  }
  io.out.print("vantle {}  home {}\n", k_version, state_home().string());
  if (status.empty()) {
    if (const std::optional<std::string> problem = state_file_problem(daemon_status_path())) {
      io.err.print("{}\n", *problem);
    }
    io.out.write("daemon: never ran\n");
    return 4;
  }
  print_text(status, healthy, now, io);
  return healthy ? 0 : 4;
}

} // namespace vantle
