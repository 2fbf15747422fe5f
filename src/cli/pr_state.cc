// `vantle state` for a pull request: its record, optionally after asking the
// daemon for a fresh poll.
#include "cli/pr_commands.h"

#include <optional>

#include "cli/local_files.h"
#include "cli/wait_progress.h"
#include "store/paths.h"
#include "store/pr_record.h"
#include "store/summary_rules.h"
#include "store/watch_list.h"
#include "util/text.h"
#include "util/time.h"
#include "wait/fresh_record.h"
#include "wait/pr_display.h"

namespace vantle {

void print_no_such_pr(const PrRef& ref, Io& io) { io.err.print("{}\n", no_such_pr_line(ref.text())); }

namespace {

// Whether watch.json already holds this ask: then `state` skips the locked
// rewrite, most of its cost. A fresh read always writes, so the daemon sees
// a request newer than the record.
bool watch_is_current(const PrRef& ref, const std::optional<PrRecord>& record, bool fresh, std::int64_t now) {
  if (fresh || !record) {
    return false;
  }
  const Result<WatchMap, std::string> map = read_watch_list(WatchList::watch);
  if (!map) {
    return false;
  }
  const auto entry = map->find(ref.text());
  return entry != map->end() && ask_is_recorded(entry->second, now, record->fetched_at);
}

} // namespace

CommandResult pr_state(const PrRef& ref, const StateArgs& args, Io& io) {
  const std::filesystem::path path = pr_record_path(ref);
  std::optional<PrRecord> record = load_pr_record(path);
  const std::int64_t now = saturating_i64(io.clock.now());
  if (!watch_is_current(ref, record, args.fresh, now)) {
    if (std::optional<std::string> stop = watch_update_stop(watch_pr(ref, "cli", now), io)) {
      return fail(std::move(*stop));
    }
  }
  // Only a healthy daemon is worth waiting for; otherwise the record there
  // is, with its age, is the answer.
  const auto from_future = [&] {
    return record && from_the_future(static_cast<double>(record->fetched_at), io.clock.now());
  };
  // A daemon without a token asks gh again when nudged: after `gh auth
  // login` this answer comes from its fresh poll.
  const std::optional<double> woken =
      daemon_answers(io.clock.now(), ref.host) ? std::nullopt : wake_daemon_without_token(io, ref.host);
  if ((!record || args.fresh || from_future() || woken) && (woken || daemon_answers(io.clock.now(), ref.host))) {
    FreshWaitNotice notice(io, ref.text());
    record = wait_for_fresh<PrRecord>(
        [&path] { return load_pr_record(path); }, io,
        FreshAsk{ref.text(), "pr", ref.host, woken, [&notice](double waited) { notice.update(waited); }});
  }
  if (!record) {
    FileProblems(io).check(path);
    io.err.print("{}\n", no_data_line(ref.text(), io.clock.now(), ref.host));
    return 4;
  }
  if (record->refused) {
    print_refused(ref.text(), *record->refused, io);
    return 4;
  }
  if (record->missing) {
    print_no_such_pr(ref, io);
    return 2;
  }
  if (args.json) {
    std::string line;
    append_pr_json(line, *record, true);
    line += '\n';
    io.out.write(line);
    return 0;
  }
  io.out.print("{}  {}\n", terminal_safe(pr_summary_line(ref.text(), record->summary, record->failing)),
               age_note(record->fetched_at, io.clock.now()));
  if (checks_failed(record->summary)) {
    for (const std::string& detail : failure_details(record->failing)) {
      io.out.print("{}\n", detail);
    }
  }
  return 0;
}

} // namespace vantle
