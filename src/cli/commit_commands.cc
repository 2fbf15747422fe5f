#include "cli/commit_commands.h"

#include <algorithm>
#include <vector>

#include "cli/commit_conditions.h"
#include "cli/fresh_record.h"
#include "cli/local_files.h"
#include "cli/pr_commands.h"
#include "cli/wait_health.h"
#include "cli/wait_progress.h"
#include "cli/wait_wake.h"
#include "commits/decode.h"
#include "commits/summary_line.h"
#include "daemon/health.h"
#include "refs/commit_ref.h"
#include "refs/repo_list.h"
#include "store/commit_record.h"
#include "store/events.h"
#include "store/paths.h"
#include "store/watch_list.h"
#include "util/text.h"
#include "util/time.h"

namespace vantle {
namespace {

constexpr double k_renew_every = 300;
constexpr double k_start_health_window = 300;

std::int64_t whole_now(Io& io) { return saturating_i64(io.clock.now()); }

void print_no_such_commit(const CommitRef& commit, Io& io) {
  io.err.print("{}: GitHub has no such commit (typo, or not pushed yet)\n", commit.text());
}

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

// The --until text split at every comma, each piece trimmed; empty pieces
// stay (and are unknown).
std::vector<std::string> split_conditions(std::string_view until) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = until.find(',', start);
    pieces.emplace_back(trim_unicode(until.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    if (comma == std::string_view::npos) {
      return pieces;
    }
    start = comma + 1;
  }
}

class CommitWait {
public:
  CommitWait(const CommitRef& commit, const WaitArgs& args, std::vector<std::string> conditions, Io& io)
      : m_commit(commit), m_args(args), m_conditions(std::move(conditions)), m_io(io), m_progress(io.err) {}

  // The wait loop; every way out of it releases the commit's watch entry.
  int run() {
    const int status = loop();
    (void)release_commit(m_commit, whole_now(m_io));
    return status;
  }

private:
  int loop() {
    const double t0 = m_io.clock.now();
    const double deadline = t0 + static_cast<double>(m_args.timeout);
    const double wanted = t0 - 1;
    const double grace_end = std::min(t0 + k_refusal_grace, deadline);
    double renew = t0 + k_renew_every;
    // Watching starts before the first read, so no new record slips by.
    RecordSleep pause(commit_record_path(m_commit), m_args.poll, m_io);
    WaiterFile waiter(m_commit.text(), "commit", deadline, m_io);
    while (true) {
      std::optional<CommitRecord> record = load_commit_record(m_commit);
      // GitHub's refusal ends the wait, as for a PR.
      if (record && record->refused && refusal_ends_wait(*record->refused, wanted, grace_end, m_io.clock.now())) {
        m_progress.clear();
        print_refused(m_commit.text(), *record->refused, m_io);
        return 4;
      }
      if (!(m_io.clock.now() < deadline)) {
        m_progress.clear();
        return timeout();
      }
      if (!record) {
        m_problems.check(commit_record_path(m_commit));
      }
      if (record && fresh_since(record->fetched_at, wanted, m_io.clock.now())) {
        if (record->missing) {
          m_progress.clear();
          print_no_such_commit(m_commit, m_io);
          return 2;
        }
        if (record->summary) {
          if (std::optional<int> decided = evaluate(*record)) {
            return *decided;
          }
        }
      }
      if (const double now = m_io.clock.now(); now >= renew) {
        (void)watch_commit(m_commit, caller_identity(), saturating_i64(now));
        renew = now + k_renew_every;
      }
      if (std::optional<std::string> stopped = m_health.check(m_io.clock.now())) {
        m_problems.check(daemon_status_path());
        m_progress.clear();
        m_io.err.print("{}\n", *stopped);
        return 4;
      }
      show_progress(record, deadline);
      pause.sleep(deadline);
      waiter.refresh();
    }
  }

  // The terminal's status line: the record as last read, fresh or not.
  void show_progress(const std::optional<CommitRecord>& record, double deadline) {
    const double now = m_io.clock.now();
    std::optional<std::string> line;
    std::optional<double> age;
    if (record && !record->missing && record->summary) {
      line = commit_summary_line(record->ref, *record->summary, m_args.workflow);
      age = now - static_cast<double>(record->fetched_at);
    }
    m_progress.show(progress_text(m_args.until, m_commit.text(), line, age, deadline - now));
  }

  std::optional<int> evaluate(const CommitRecord& record) {
    const CommitSummary& facts = *record.summary;
    if (!m_baseline) {
      m_baseline = facts;
      if (wants("deployed")) {
        m_hint = env_hint(facts, m_args.env);
        if (m_hint) {
          m_hint = terminal_safe(*m_hint);
          m_progress.clear();
          m_io.err.print("note: {}\n", *m_hint);
        }
      }
    }
    const std::optional<std::string_view> filter = m_args.workflow;
    m_last_line = terminal_safe(commit_summary_line(record.ref, facts, filter));
    for (const std::string& condition : m_conditions) {
      const ConditionOutcome outcome = evaluate_commit_condition(condition, facts, *m_baseline, m_args.env, filter);
      if (outcome.decision != Decision::undecided) {
        m_progress.clear();
      }
      if (outcome.decision == Decision::holds) {
        m_io.out.print("{}: {}\n", condition, *m_last_line);
        return 0;
      }
      if (outcome.decision == Decision::unreachable) {
        m_io.out.print("cannot reach {} ({}): {}\n", condition, terminal_safe(outcome.reason), *m_last_line);
        return 3;
      }
    }
    return std::nullopt;
  }

  int timeout() {
    const std::string line = m_last_line ? *m_last_line : m_commit.text() + ": no fresh data";
    const std::string hint = m_hint ? "  (" + *m_hint + ")" : std::string();
    m_io.out.print("timeout: {}{}\n", line, hint);
    return 1;
  }

  bool wants(std::string_view condition) const {
    return std::find(m_conditions.begin(), m_conditions.end(), condition) != m_conditions.end();
  }

  const CommitRef& m_commit;
  const WaitArgs& m_args;
  const std::vector<std::string> m_conditions;
  Io& m_io;
  FileProblems m_problems{m_io};
  std::optional<CommitSummary> m_baseline; // the facts of the first fresh record
  std::optional<std::string> m_last_line;
  std::optional<std::string> m_hint; // found once, at the first fresh record
  WaitProgress m_progress;
  WaitHealth m_health{m_commit.host};
};

Result<CommitRef> parse_commit(const std::string& text, const Config& config, Io& io) {
  return parse_commit_ref(build_resolver(config, io.clock.now()), text);
}

} // namespace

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
  if ((!record || args.fresh || from_future()) && daemon_answers(io.clock.now(), commit.host)) {
    record = wait_for_fresh<CommitRecord>([&commit] { return load_commit_record(commit); }, io, commit.host);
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
  std::vector<std::string> conditions = split_conditions(args.until);
  for (const std::string& condition : conditions) {
    if (!is_commit_condition(condition)) {
      io.err.print("unknown condition '{}' for a commit (use: {})\n", condition, k_commit_conditions);
      return 2;
    }
  }
  if (const auto daemon = load_daemon_status(commit.host);
      !daemon_healthy(daemon, k_start_health_window, io.clock.now())) {
    FileProblems(io).check(daemon_status_path());
    io.err.print("{}\n", terminal_safe(unhealthy_message(daemon, io.clock.now())));
    return 4;
  }
  if (std::optional<std::string> stop = watch_update_stop(watch_commit(commit, caller_identity(), whole_now(io)), io)) {
    return fail(std::move(*stop));
  }
  touch_nudge();
  return CommitWait(commit, args, std::move(conditions), io).run();
}

} // namespace vantle
