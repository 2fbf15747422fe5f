// `vantle status`: the daemon's health and GitHub budget, from local files.
#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/commands.h"
#include "daemon/health.h"
#include "store/json_file.h"
#include "store/paths.h"
#include "store/watch_list.h"
#include "util/time.h"

namespace vantle {
namespace {

// A value of daemon.json as people read it: None, True, False, the text
// itself, or compact JSON.
std::string render_value(const Json& status, const char* key) {
  const Json& value = json_at(status, {key});
  if (value.is_null()) {
    return "None";
  }
  if (value.is_boolean()) {
    return value.get<bool>() ? "True" : "False";
  }
  if (value.is_string()) {
    return value.get<std::string>();
  }
  return to_compact(value);
}

std::int64_t seconds_since(double now, const Json& time) {
  return saturating_i64(now - (time.is_number() ? time.get<double>() : 0.0));
}

std::string clock_time(double t) { return format_local_clock(saturating_i64(t)); }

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

} // namespace

CommandResult cmd_status(const Config&, Io& io) {
  const double now = io.clock.now();
  std::optional<Json> file = read_json_file(daemon_status_path());
  const Json status = file && file->is_object() ? std::move(*file) : Json::object();
  const bool healthy = daemon_healthy(status, 300, now);
  io.out.print("vantle {}  home {}\n", k_version, state_home().string());
  if (status.empty()) {
    if (const std::optional<std::string> problem = state_file_problem(daemon_status_path())) {
      io.err.print("{}\n", *problem);
    }
    io.out.write("daemon: never ran\n");
    return 4;
  }
  const std::string pid = render_value(status, "pid");
  if (std::optional<double> until = is_rate_paused(status, now)) {
    io.out.print("daemon: PAUSED by the GitHub rate limit until {} (pid {}, alive). `vantle wait` keeps waiting and "
                 "resumes by itself. Do not poll GitHub by hand meanwhile: your calls hit the same exhausted limit.\n",
                 clock_time(*until), pid);
  }
  if (std::optional<double> since = is_degraded(status, now)) {
    io.out.print("daemon: DEGRADED since {}: GitHub keeps failing its requests (5xx or timeouts), and vantle keeps "
                 "retrying (pid {}, alive). `vantle wait` keeps waiting on the last good state. Do not poll GitHub by "
                 "hand meanwhile: it is failing for you too.\n",
                 clock_time(*since), pid);
  }
  std::string polling;
  if (std::optional<double> since = is_polling(status, now)) {
    polling = fmt::format("polling now ({}s)  ", saturating_i64(now - *since));
  }
  const std::string took =
      truthy(json_at(status, {"poll_seconds"})) ? fmt::format("last poll took {}s  ", render_value(status, "poll_seconds"))
                                                : std::string();
  io.out.print("daemon: {} pid {}  last poll {}s ago  interval {}s  tracked {}  {}{}github budget {} left (reset {})\n",
               healthy ? "healthy" : "NOT polling", pid, seconds_since(now, json_at(status, {"last_poll"})),
               render_value(status, "interval"), render_value(status, "tracked"), polling, took,
               rate_member(status, "remaining"), rate_member(status, "resetAt"));
  if (truthy(json_at(status, {"last_error"}))) {
    io.out.print("last error: {}\n", render_value(status, "last_error"));
  }
  if (truthy(json_at(status, {"skipped"}))) {
    io.out.print("last poll skipped {} PRs/commits GitHub could not return; their previous state is kept\n",
                 render_value(status, "skipped"));
  }
  io.out.print("watches: {}  PR files: {}  commits watched: {}\n", watch_count(WatchList::watch, io),
               list_pr_record_files().size(), watch_count(WatchList::commit_watch, io));
  return healthy ? 0 : 4;
}

} // namespace vantle
