#include "cli/commit_commands.h"

#include <algorithm>
#include <vector>

#include "cli/local_files.h"
#include "cli/wait_command.h"
#include "cli/wait_progress.h"
#include "commits/decode.h"
#include "commits/summary_line.h"
#include "refs/commit_ref.h"
#include "refs/repo_list.h"
#include "store/commit_record.h"
#include "store/events.h"
#include "store/paths.h"
#include "store/watch_list.h"
#include "util/text.h"
#include "util/time.h"
#include "wait/fresh_record.h"

namespace vantle {
namespace {

std::int64_t whole_now(Io& io) { return saturating_i64(io.clock.now()); }

void print_no_such_commit(const CommitRef& commit, Io& io) { io.err.print("{}\n", no_such_commit_line(commit.text())); }

Json state_json(const CommitRecord& record, const CommitSummary& facts, std::optional<std::string_view> filter) {
  // Json keeps its keys in ascending byte order, nested objects included.
  Json out = commit_summary_json(facts);
  const std::optional<CommitVerdict> verdict = summarize_commit(facts, filter);
  out["checks"] = verdict ? Json(verdict->checks) : Json(nullptr);
  out["failing"] = verdict ? Json(verdict->failing) : Json::array();
  out["fetched_at"] = record.fetched_at;
  out["ref"] = record.ref;
  return out;
}

Result<CommitRef> parse_commit(const std::string& text, const Config& config, Io& io) {
  return parse_commit_ref(build_resolver(config, io.clock.now()), text);
}

} // namespace

Json commit_state_json(const CommitRecord& record, const std::optional<std::string>& filter) {
  return record.summary ? state_json(record, *record.summary, filter) : Json(nullptr);
}

CommandResult commit_state(const StateArgs& args, const Config& config, Io& io) {
  Result<CommitRef> commit = parse_commit(args.pr, config, io);
  if (!commit) {
    return fail(std::move(commit).error());
  }
  return commit_state(*commit, args, config, io);
}

CommandResult commit_wait(const WaitArgs& args, const Config& config, Io& io) {
  Result<CommitRef> commit = parse_commit(args.pr, config, io);
  if (!commit) {
    return fail(std::move(commit).error());
  }
  return commit_wait(*commit, args, config, io);
}

CommandResult commit_state(const CommitRef& commit, const StateArgs& args, const Config&, Io& io) {
  if (std::optional<std::string> stop = watch_update_stop(watch_commit(commit, caller_identity(), whole_now(io)), io)) {
    return fail(std::move(*stop));
  }
  std::optional<CommitRecord> record = load_commit_record(commit);
  // Only a healthy daemon is worth waiting for; otherwise the record there
  // is, with its age, is the answer.
  const auto from_future = [&] {
    return record && from_the_future(static_cast<double>(record->fetched_at), io.clock.now());
  };
  const std::optional<double> woken =
      daemon_answers(io.clock.now(), commit.host) ? std::nullopt : wake_daemon_without_token(io, commit.host);
  if ((!record || args.fresh || from_future() || woken) && (woken || daemon_answers(io.clock.now(), commit.host))) {
    FreshWaitNotice notice(io, commit.text());
    record = wait_for_fresh<CommitRecord>(
        [&commit] { return load_commit_record(commit); }, io,
        FreshAsk{commit.text(), "commit", commit.host, woken, [&notice](double waited) { notice.update(waited); }});
  }
  if (!record) {
    FileProblems(io).check(commit_record_path(commit));
    io.err.print("{}\n", no_data_line(commit.text(), io.clock.now(), commit.host));
    return 4;
  }
  if (record->refused) {
    print_refused(commit.text(), *record->refused, io);
    return 4;
  }
  if (record->missing || !record->summary) {
    print_no_such_commit(commit, io);
    return 2;
  }
  const std::optional<std::string_view> filter = args.workflow;
  if (args.json) {
    io.out.print("{}\n", to_compact(state_json(*record, *record->summary, filter)));
    return 0;
  }
  io.out.print("{}  {}\n", terminal_safe(commit_summary_line(record->ref, *record->summary, filter)),
               age_note(record->fetched_at, io.clock.now()));
  return 0;
}

CommandResult commit_wait(const CommitRef& commit, const WaitArgs& args, const Config&, Io& io) {
  Result<std::vector<std::string>, WaitAnswer> conditions = parse_wait_conditions(WaitKind::commit, args.until);
  if (!conditions) {
    io.err.print("{}\n", conditions.error().line);
    return conditions.error().status;
  }
  WaitRequest request;
  request.kind = WaitKind::commit;
  request.commit = commit;
  request.until = args.until;
  request.conditions = std::move(*conditions);
  request.env = args.env;
  request.workflow = args.workflow;
  request.timeout = args.timeout;
  request.poll = args.poll;
  if (args.json) {
    return wait_command(request, io, std::nullopt, [filter = args.workflow](const WaitAnswer& answer) {
      const std::optional<CommitRecord>& record = answer.commit_record;
      return record && record->summary ? state_json(*record, *record->summary, filter) : Json(nullptr);
    });
  }
  return wait_command(request, io);
}

} // namespace vantle
