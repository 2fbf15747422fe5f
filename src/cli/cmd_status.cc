// `vantle status`: the daemon's health and GitHub budget, from local files.
#include <fmt/format.h>

#include "agents/hook_trust.h"
#include "cli/cli.h"
#include "cli/commands.h"
#include "store/daemon_status.h"
#include "store/json_file.h"
#include "store/paths.h"
#include "store/watch_list.h"
#include "util/files.h"
#include "util/text.h"
#include "util/time.h"
#include "wait/health.h"

namespace vantle {
namespace {

constexpr double k_health_age = 300;

// A value of daemon.json as people read it: None, True, False, the text
// itself, or compact JSON; an error text from GitHub only ever as text.
std::string render_value(const Json& value) {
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
std::string render_count(const Json& value) { return value.is_null() ? "?" : render_value(value); }

std::int64_t seconds_since(double now, const Json& time) {
  return saturating_i64(now - (time.is_number() ? time.get<double>() : 0.0));
}

// "HH:MM", with the date in front when it is not today's.
std::string clock_time(double t, double now) { return format_local_when(saturating_i64(t), saturating_i64(now)); }

std::string rate_member(const DaemonStatus& status, const char* member) {
  const Json rate = member_json(status.rate);
  if (!rate.is_object() || !rate.contains(member)) {
    return "?";
  }
  return render_value(rate[member]);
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
const char* verdict(const DaemonStatus& status, bool healthy) {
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
std::vector<std::string> other_hosts(const DaemonStatus& status) {
  std::vector<std::string> names;
  if (status.hosts) {
    for (const auto& [name, own] : *status.hosts) {
      names.push_back(name);
    }
  }
  return names;
}

// One word for a host's polls, as `verdict` for the daemon: "paused" (the
// rate limit), "degraded" (GitHub keeps failing), "healthy", or "failing".
const char* host_verdict(const DaemonStatus& own, double now) {
  if (is_rate_paused(own, now)) {
    return "paused";
  }
  if (is_degraded(own, now)) {
    return "degraded";
  }
  return daemon_healthy(own, k_health_age, now) ? "healthy" : "failing";
}

// A pause that waits for GitHub's secondary rate limit, not the hourly budget.
bool secondary_pause(const DaemonStatus& status) {
  return status.rate_limit_kind && *status.rate_limit_kind == "secondary";
}

// The kind of the pause in force, as daemon.json holds it; null without one.
Json pause_kind(const DaemonStatus& status, double now) {
  return is_rate_paused(status, now) ? member_json(status.rate_limit_kind) : Json(nullptr);
}

// Each other host's polls: its verdict, last poll, interval, budget and
// last error, for `--json`.
Json hosts_json(const DaemonStatus& status, double now) {
  Json out = Json::object();
  for (const std::string& name : other_hosts(status)) {
    const DaemonStatus own = host_status(status, name, false);
    Json host = Json::object();
    host["state"] = host_verdict(own, now);
    host["last_poll"] = member_json(own.last_poll);
    host["last_poll_ok"] = member_json(own.last_poll_ok);
    host["interval"] = member_json(own.interval);
    host["rate"] = member_json(own.rate);
    host["rate_limited_until"] = member_json(own.rate_limited_until);
    host["rate_limit_kind"] = pause_kind(own, now);
    host["degraded_since"] = member_json(own.degraded_since);
    host["last_error"] = member_json(own.last_error);
    host["tracked"] = member_json(own.tracked);
    host["tracked_commits"] = member_json(own.tracked_commits);
    host["skipped"] = member_json(own.skipped);
    host["fast_lane"] = member_json(own.fast_lane);
    host["discovery_found"] = member_json(own.discovery_found);
    host["discovery_total"] = member_json(own.discovery_total);
    host["server_warning"] = member_json(own.server_warning);
    out[name] = std::move(host);
  }
  return out;
}

// The same facts as the text, for agents: one compact object, keys in
// ascending byte order.
// The hooks of vantle's that an agent will not run until the user trusts
// them, in the user's files and the current checkout's.
std::vector<UntrustedHook> untrusted_hooks_here() {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  return untrusted_hooks(ec ? std::nullopt : checkout_root(cwd), trust_places());
}

Json untrusted_hooks_json(const std::vector<UntrustedHook>& hooks) {
  Json out = Json::array();
  for (const UntrustedHook& h : hooks) {
    out.push_back({{"agent", h.agent}, {"file", h.file}, {"fix", h.fix}, {"reason", h.reason}});
  }
  return out;
}

void print_untrusted_hooks(const std::vector<UntrustedHook>& hooks, Io& io) {
  for (const UntrustedHook& h : hooks) {
    io.out.print("hooks: the {} hook in {} does not run yet: {}; to trust it, {}\n", h.agent, terminal_safe(h.file),
                 terminal_safe(h.reason), terminal_safe(h.fix));
  }
}

Json status_json(const DaemonStatus& status, bool healthy, double now, Io& io) {
  const Json last_poll = member_json(status.last_poll);
  Json out = Json::object();
  out["daemon"] = verdict(status, healthy);
  out["healthy"] = healthy;
  out["message"] = healthy ? Json(nullptr) : Json(unhealthy_message(status, now));
  out["pid"] = member_json(status.pid);
  out["alive"] = pid_alive(status);
  out["started"] = member_json(status.started);
  // The times as stored, and only while they count.
  out["polling_since"] = is_polling(status, now) ? member_json(status.polling_since) : Json(nullptr);
  out["paused_until"] = is_rate_paused(status, now) ? member_json(status.rate_limited_until) : Json(nullptr);
  out["rate_limit_kind"] = pause_kind(status, now);
  out["degraded_since"] = is_degraded(status, now) ? member_json(status.degraded_since) : Json(nullptr);
  out["last_poll"] = last_poll;
  out["last_poll_age"] = last_poll.is_number() ? Json(seconds_since(now, last_poll)) : Json(nullptr);
  out["last_poll_ok"] = member_json(status.last_poll_ok);
  out["last_poll_outcome"] =
      last_poll.is_null() ? Json(nullptr) : Json(member_json(status.last_poll_ok) == last_poll ? "ok" : "failed");
  out["poll_seconds"] = member_json(status.poll_seconds);
  out["interval"] = member_json(status.interval);
  out["rate"] = member_json(status.rate);
  out["fast_lane"] = member_json(status.fast_lane);
  out["discovery_found"] = member_json(status.discovery_found);
  out["discovery_total"] = member_json(status.discovery_total);
  out["server_warning"] = member_json(status.server_warning);
  out["last_error"] = member_json(status.last_error);
  out["last_error_at"] = member_json(status.last_error_at);
  out["last_error_transient"] = member_json(status.last_error_transient);
  out["skipped"] = member_json(status.skipped);
  out["tracked"] = member_json(status.tracked);
  out["tracked_commits"] = member_json(status.tracked_commits);
  const Counts counts = count_files(io);
  out["watches"] = counts.watches;
  out["pr_files"] = counts.pr_files;
  out["commits_watched"] = counts.commits_watched;
  out["hosts"] = hosts_json(status, now);
  out["home"] = state_home().string();
  out["version"] = k_version;
  return out;
}

// 12345 as "12,345".
std::string with_thousands(std::int64_t number) {
  const std::string plain =
      std::to_string(number < 0 ? static_cast<std::uint64_t>(-(number + 1)) + 1u : static_cast<std::uint64_t>(number));
  // One character at a time: GCC 12 at -O3 takes an insert here for an
  // overflow.
  std::string out;
  out.reserve(plain.size() + plain.size() / 3 + 1);
  if (number < 0) {
    out.push_back('-');
  }
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (i > 0 && (plain.size() - i) % 3 == 0) {
      out.push_back(',');
    }
    out.push_back(plain[i]);
  }
  return out;
}

// "discovery: 1,000 of 10,000 PRs found; narrow `search`" when the last
// discovery search matched more PRs than GitHub lists; nothing otherwise.
std::optional<std::string> discovery_line(const DaemonStatus& status) {
  const std::optional<std::int64_t> found = status.discovery_found ? status.discovery_found->integer() : std::nullopt;
  const std::optional<std::int64_t> total = status.discovery_total ? status.discovery_total->integer() : std::nullopt;
  if (!found || !total || *found >= *total) {
    return std::nullopt;
  }
  return fmt::format("discovery: {} of {} PRs found; narrow `search`", with_thousands(*found), with_thousands(*total));
}

// "fast lane: 3 awaited items every 10s, 214 requests in the last hour",
// and why the last read failed; nothing from a daemon that does not say.
std::optional<std::string> fast_lane_line(const Member<FastLaneStatus>& lane) {
  if (!lane) {
    return std::nullopt;
  }
  const auto count = [](const Member<StatusNumber>& value) {
    return value && value->json().is_number_integer() ? value->json().get<std::int64_t>() : 0;
  };
  if (count(lane->interval) <= 0) {
    return "fast lane: off (wait_interval is 0)";
  }
  const std::int64_t items = count(lane->items);
  std::string line = fmt::format("fast lane: {} awaited item{} every {}s, {} requests in the last hour", items,
                                 items == 1 ? "" : "s", count(lane->interval), count(lane->requests_last_hour));
  if (lane->budget_percent) {
    line += fmt::format(" (at most {}% of the hour's points)", count(lane->budget_percent));
  }
  if (lane->check_interval) {
    const std::int64_t every = count(lane->check_interval);
    line += every > 0 ? fmt::format("; change checks every {}s: {} in the last minute, {} free", every,
                                    count(lane->checks_last_minute), count(lane->free_last_minute))
                      : std::string("; change checks off");
  }
  if (lane->last_error) {
    line += fmt::format("; last read failed: {}", *lane->last_error);
  }
  return line;
}

// One line for each other host the daemon polls, with its own budget,
// pause and back-off, and its last error and fast lane when it has them:
//   host ghe.example.com: PAUSED by the GitHub rate limit until 14:05  last poll 12s ago  interval 600s  tracked 3
//   github budget 0 left (reset 2026-12-15T14:05:00Z)
void print_other_hosts(const DaemonStatus& status, double now, Io& io) {
  for (const std::string& name : other_hosts(status)) {
    const DaemonStatus own = host_status(status, name, false);
    std::string state;
    if (std::optional<double> until = is_rate_paused(own, now)) {
      state = fmt::format("PAUSED by the GitHub rate limit until {}{}", clock_time(*until, now),
                          secondary_pause(own) ? " (secondary rate limit)" : "");
    } else if (std::optional<double> since = is_degraded(own, now)) {
      state = fmt::format("DEGRADED since {}: GitHub keeps failing its requests", clock_time(*since, now));
    } else {
      state = daemon_healthy(own, k_health_age, now) ? "healthy" : "NOT polling";
    }
    io.out.print("host {}: {}  last poll {}s ago  interval {}s  tracked {}  github budget {} left (reset {})\n", name,
                 state, seconds_since(now, member_json(own.last_poll)), render_value(member_json(own.interval)),
                 render_count(member_json(own.tracked)), rate_member(own, "remaining"), rate_member(own, "resetAt"));
    if (truthy(member_json(own.last_error))) {
      io.out.print("host {}: last error: {}\n", name, render_value(member_json(own.last_error)));
    }
    if (const std::optional<std::string> line = fast_lane_line(own.fast_lane)) {
      io.out.print("host {}: {}\n", name, *line);
    }
    if (const std::optional<std::string> line = discovery_line(own)) {
      io.out.print("host {}: {}\n", name, *line);
    }
    if (own.server_warning && !own.server_warning->empty()) {
      io.out.print("host {}: server: {}\n", name, terminal_safe(*own.server_warning));
    }
  }
}

void print_text(const DaemonStatus& status, bool healthy, double now, Io& io) {
  const std::string pid = render_value(member_json(status.pid));
  if (const std::optional<FutureTime> future = future_poll_time(status, now)) {
    io.out.print("clock: {}\n", clock_message(*future));
  }
  if (std::optional<double> until = is_rate_paused(status, now)) {
    io.out.print("daemon: PAUSED by the GitHub rate limit until {} (pid {}, alive). `vantle wait` keeps waiting and "
                 "resumes by itself. Do not poll GitHub by hand meanwhile: your calls hit the same exhausted limit.\n",
                 clock_time(*until, now), pid);
    if (secondary_pause(status)) {
      io.out.write("daemon: the pause is GitHub's secondary rate limit (too many requests in a short time, not the "
                   "hourly budget); each one in a row doubles the next pause, up to 15 minutes\n");
    }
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
  const Json poll_seconds = member_json(status.poll_seconds);
  const std::string took =
      truthy(poll_seconds) ? fmt::format("last poll took {}s  ", render_value(poll_seconds)) : std::string();
  io.out.print("daemon: {} pid {}  last poll {}s ago  interval {}s  tracked {}  {}{}github budget {} left (reset {})\n",
               healthy ? "healthy" : "NOT polling", pid, seconds_since(now, member_json(status.last_poll)),
               render_value(member_json(status.interval)), render_count(member_json(status.tracked)), polling, took,
               rate_member(status, "remaining"), rate_member(status, "resetAt"));
  // A dead process is the cause; its last error is history.
  const bool alive = pid_alive(status);
  if (!alive) {
    io.out.print("daemon: not running (pid {} exited): start it with `vantle start`, or run it as a service with "
                 "`vantle install-systemd` (Linux) or `vantle install-launchd` (macOS)\n",
                 pid);
  }
  if (truthy(member_json(status.last_error))) {
    io.out.print("{}: {}\n", alive ? "last error" : "last error before it exited",
                 render_value(member_json(status.last_error)));
  }
  if (const Json skipped = member_json(status.skipped); truthy(skipped)) {
    io.out.print("last poll skipped {} PRs/commits GitHub could not return; their previous state is kept\n",
                 render_value(skipped));
  }
  const Counts counts = count_files(io);
  io.out.print("watches: {}  PR files: {}  commits watched: {}\n", counts.watches, counts.pr_files,
               counts.commits_watched);
  if (const std::optional<std::string> line = fast_lane_line(status.fast_lane)) {
    io.out.print("{}\n", *line);
  }
  if (const std::optional<std::string> line = discovery_line(status)) {
    io.out.print("{}\n", *line);
  }
  if (status.server_warning && !status.server_warning->empty()) {
    io.out.print("server: {}\n", terminal_safe(*status.server_warning));
  }
  print_other_hosts(status, now, io);
}

} // namespace

CommandResult cmd_status(bool json, const Config& config, Io& io) {
  const double now = io.clock.now();
  const DaemonStatus status = load_daemon_status();
  const bool healthy = daemon_healthy(status, k_health_age, now);
  const std::vector<UntrustedHook> untrusted = untrusted_hooks_here();
  if (json) {
    Json out = status_json(status, healthy, now, io);
    out["untrusted_hooks"] = untrusted_hooks_json(untrusted);
    out["config_warnings"] = config.warnings;
    io.out.print("{}\n", to_compact(out));
    return healthy ? 0 : 4;
  }
  io.out.print("vantle {}  home {}\n", k_version, state_home().string());
  for (const std::string& warning : config.warnings) {
    io.out.print("{}\n", warning);
  }
  if (status.empty()) {
    if (const std::optional<std::string> problem = state_file_problem(daemon_status_path())) {
      io.err.print("{}\n", *problem);
    }
    io.out.write("daemon: never ran\n");
    print_untrusted_hooks(untrusted, io);
    return 4;
  }
  print_text(status, healthy, now, io);
  print_untrusted_hooks(untrusted, io);
  return healthy ? 0 : 4;
}

} // namespace vantle
