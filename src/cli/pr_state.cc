// `vantle state` for a pull request: its record, optionally after asking the
// daemon for a fresh poll.
#include "cli/pr_commands.h"

#include <optional>

#include "cli/local_files.h"
#include "cli/pr_display.h"
#include "store/events.h"
#include "store/paths.h"
#include "store/pr_record.h"
#include "store/watch_list.h"
#include "util/time.h"

namespace vantle {
namespace {

constexpr double k_fresh_seconds = 90;
constexpr double k_fresh_step = 2;
// The 90 seconds are counted on the clock, but a clock set back while we
// wait must not stretch them: the number of steps is bounded as well.
constexpr int k_fresh_steps = static_cast<int>(k_fresh_seconds / k_fresh_step);

// Nudges the daemon and re-reads the record every two seconds until one
// fetched after the call arrives (a second of slack for the whole-second
// fetched_at) or 90 seconds pass. Returns the last record read, fresh or not.
std::optional<PrRecord> wait_for_fresh(const std::filesystem::path& path, Io& io) {
  touch_nudge();
  const double t0 = io.clock.now();
  const double deadline = t0 + k_fresh_seconds;
  const double wanted = t0 - 1;
  std::optional<PrRecord> record;
  for (int step = 0; io.clock.now() < deadline; ++step) {
    record = load_pr_record(path);
    if (record && static_cast<double>(record->fetched_at) >= wanted) {
      break;
    }
    if (step == k_fresh_steps) {
      break;
    }
    io.clock.sleep(k_fresh_step);
  }
  return record;
}

} // namespace

CommandResult pr_state(const PrRef& ref, const StateArgs& args, Io& io) {
  if (std::optional<std::string> stop = watch_update_stop(watch_pr(ref, "cli", saturating_i64(io.clock.now())), io)) {
    return fail(std::move(*stop));
  }
  const std::filesystem::path path = pr_record_path(ref);
  std::optional<PrRecord> record = load_pr_record(path);
  if (!record || args.fresh) {
    record = wait_for_fresh(path, io);
  }
  if (!record) {
    FileProblems(io).check(path);
    io.err.print("{}: no data yet (is `vantle daemon` running? see `vantle status`)\n", ref.text());
    return 4;
  }
  if (args.json) {
    io.out.print("{}\n", to_compact(pr_json(*record, true)));
    return 0;
  }
  const std::int64_t age = saturating_i64(io.clock.now() - static_cast<double>(record->fetched_at));
  io.out.print("{}  ({}s old)\n", pr_summary_line(ref.text(), record->summary, record->failing), age);
  return 0;
}

} // namespace vantle
