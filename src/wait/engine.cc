/*
 * Runs one wait from the nudge to its answer, on a PR or a commit record. run_wait picks the
 * subject for the kind and hands it to WaitLoop, which settles refusals, missing items, the
 * deadline and the daemon's health itself and leaves the conditions to the subject's decide. The
 * subject carries from read to read what an answer needs: the baseline, the last accepted record
 * and its line. decide works on what load has just stored, so load comes first in each round.
 * parse_wait_conditions, check_daemon_at_start and watch_awaited are left to the caller; run_wait
 * calls none of them.
 */
#include "wait/engine.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "commits/summary_line.h"
#include "store/events.h"
#include "store/paths.h"
#include "store/watch_list.h"
#include "util/change_watch.h"
#include "util/io.h"
#include "util/text.h"
#include "util/time.h"
#include "wait/commit_conditions.h"
#include "wait/fresh_record.h"
#include "wait/health.h"
#include "wait/pr_conditions.h"
#include "wait/pr_display.h"
#include "wait/wait_health.h"
#include "wait/wake.h"

namespace vantle {
namespace {

// The answer of a verdict that decided, on the item's summary line: the
// condition met (status 0), or the one that can no longer happen and why
// (status 3).
WaitAnswer decided(const Verdict& verdict, const std::string& line) {
  WaitAnswer answer;
  answer.condition = verdict.condition;
  answer.reason = verdict.reason;
  if (verdict.decision == Decision::holds) {
    answer.status = 0;
    answer.ending = WaitEnding::met;
    answer.line = fmt::format("{}: {}", verdict.condition, line);
    return answer;
  }
  // Whatever is not holds ends up here, so callers must return on an undecided verdict before they
  // call.
  answer.status = 3;
  answer.ending = WaitEnding::cannot_happen;
  // The subjects pass a line that is already terminal-safe, so only the reason is cleaned here;
  // answer.reason keeps the raw text.
  answer.line = verdict.reason.empty()
                    ? fmt::format("cannot reach {}: {}", verdict.condition, line)
                    : fmt::format("cannot reach {} ({}): {}", verdict.condition, terminal_safe(verdict.reason), line);
  return answer;
}

constexpr double k_start_health_age = 300;
constexpr double k_renew_every = 300;

WaitAnswer error_answer(int status, std::string line) {
  WaitAnswer answer;
  answer.status = status;
  answer.ending = WaitEnding::error;
  answer.line = std::move(line);
  answer.on_err = true;
  return answer;
}

// A record as the loop sees it, whatever its kind.
struct Look {
  bool present = false;
  // Points into the record the subject stores, so it is valid only until the next load.
  const Refusal* refused = nullptr;
  std::int64_t fetched_at = 0;
  bool missing = false;
  std::optional<std::string> line; // for the progress line: the record's summary line, when it has one
};

// The kind's side of the wait: its record, its conditions and its lines.
// The loop below is the same for every kind.
class Subject {
public:
  virtual ~Subject() = default;
  virtual std::filesystem::path path() const = 0;
  virtual const char* kind() const = 0;
  // Reads the record afresh.
  virtual Look load() = 0;
  // Decides on the record last loaded, which is fresh and not missing.
  virtual std::optional<WaitAnswer> decide(WaitFrontEnd& front) = 0;
  // After every read that did not end the wait.
  virtual void step(double /*now*/) {}
  // However the wait ends.
  virtual void finish(double /*now*/) {}
  // What a timeout line says after "timeout: ", and the answer's state.
  virtual std::string timeout_text() const = 0;
  virtual void fill(WaitAnswer& answer) const = 0;
};

// Keeps a reference to the request, which must outlive it. The record last read and the record
// last accepted are held apart: a later read may find no record or a stale one, and a timeout must
// still answer with the state that was accepted.
class PrSubject final : public Subject {
public:
  explicit PrSubject(const WaitRequest& request) : m_request(request), m_path(pr_record_path(request.pr)) {}

  std::filesystem::path path() const override { return m_path; }
  const char* kind() const override { return "pr"; }

  Look load() override {
    m_record = load_pr_record(m_path);
    if (!m_record) {
      return {};
    }
    Look look{true, m_record->refused ? &*m_record->refused : nullptr, m_record->fetched_at, m_record->missing, {}};
    // Otherwise the line stays empty, and the loop then leaves both summary and age out of its
    // progress snapshot.
    if (!m_record->missing && !m_record->refused_only()) {
      look.line = pr_summary_line(m_request.label(), m_record->summary, m_record->failing);
    }
    return look;
  }

  std::optional<WaitAnswer> decide(WaitFrontEnd&) override {
    const PrRecord& record = *m_record;
    // Set once, so later records are compared with the first fresh one and not with the read
    // before; on that first record both sides are the same.
    if (!m_baseline) {
      m_baseline = record.summary;
    }
    // Stored before the verdict, so that an undecided record still supplies the state of a later
    // timeout or cancellation.
    m_accepted = record;
    // Check names and error texts come from GitHub: shown only as text.
    m_last_line = terminal_safe(pr_summary_line(m_request.label(), record.summary, record.failing));
    const Verdict verdict = decide_pr(m_request.conditions, record, *m_baseline, m_request.merge_states);
    if (verdict.decision == Decision::undecided) {
      return std::nullopt;
    }
    WaitAnswer answer = decided(verdict, *m_last_line);
    if (answer.ending == WaitEnding::cannot_happen) {
      // After red: what failed, and the command that re-runs it.
      for (const std::string& detail : failure_details(record.failing)) {
        answer.line += "\n" + detail;
      }
    }
    return answer;
  }

  std::string timeout_text() const override {
    return m_last_line ? *m_last_line : m_request.label() + ": no fresh data";
  }

  void fill(WaitAnswer& answer) const override {
    answer.state = m_last_line;
    answer.pr_record = m_accepted;
  }

private:
  const WaitRequest& m_request;
  const std::filesystem::path m_path;
  std::optional<PrRecord> m_record;
  std::optional<PrRecord> m_accepted;
  std::optional<Summary> m_baseline;
  std::optional<std::string> m_last_line;
};

class CommitSubject final : public Subject {
public:
  explicit CommitSubject(const WaitRequest& request)
      : m_request(request), m_path(commit_record_path(request.commit)), m_renew(0) {}

  // Must run before the loop: m_renew begins at 0, and the first step would otherwise renew the
  // watch entry at once.
  void start(double t0) { m_renew = t0 + k_renew_every; }

  std::filesystem::path path() const override { return m_path; }
  const char* kind() const override { return "commit"; }

  Look load() override {
    m_record = load_commit_record(m_request.commit);
    if (!m_record) {
      return {};
    }
    Look look{true, m_record->refused ? &*m_record->refused : nullptr, m_record->fetched_at, m_record->missing, {}};
    if (!m_record->missing && m_record->summary) {
      look.line = commit_summary_line(m_record->ref, *m_record->summary, m_request.workflow);
    }
    return look;
  }

  std::optional<WaitAnswer> decide(WaitFrontEnd& front) override {
    const CommitRecord& record = *m_record;
    if (!record.summary) {
      return std::nullopt; // neither facts nor missing: skipped
    }
    const CommitSummary& facts = *record.summary;
    if (!m_baseline) {
      m_baseline = facts;
      // The environment matters here only when "deployed" is awaited. The hint is looked for on
      // the first fresh record alone, so the front end gets the note at most once; timeout_text
      // repeats it at the end.
      if (std::find(m_request.conditions.begin(), m_request.conditions.end(), "deployed") !=
          m_request.conditions.end()) {
        m_hint = env_hint(facts, m_request.env);
        if (m_hint) {
          m_hint = terminal_safe(*m_hint);
          front.note(*m_hint);
        }
      }
    }
    m_accepted = record;
    const std::optional<std::string_view> filter = m_request.workflow;
    m_last_line = terminal_safe(commit_summary_line(record.ref, facts, filter));
    const Verdict verdict = decide_commit(m_request.conditions, facts, *m_baseline, m_request.env, filter);
    if (verdict.decision == Decision::undecided) {
      return std::nullopt;
    }
    return decided(verdict, *m_last_line);
  }

  // The watch entry lives on while the wait does.
  void step(double now) override {
    // Checked only when the loop wakes, so a renewal can come late, and the next is counted from
    // the actual time: due at 1300 but seen at 1310, the following one is due at 1610. A failed
    // renewal does not end the wait.
    if (now >= m_renew) {
      (void)watch_commit(m_request.commit, caller_identity(), saturating_i64(now));
      m_renew = now + k_renew_every;
    }
  }

  void finish(double now) override { (void)release_commit(m_request.commit, saturating_i64(now)); }

  std::string timeout_text() const override {
    const std::string line = m_last_line ? *m_last_line : m_request.label() + ": no fresh data";
    return m_hint ? line + "  (" + *m_hint + ")" : line;
  }

  void fill(WaitAnswer& answer) const override {
    answer.state = m_last_line;
    answer.commit_record = m_accepted;
  }

private:
  const WaitRequest& m_request;
  const std::filesystem::path m_path;
  std::optional<CommitRecord> m_record;
  std::optional<CommitRecord> m_accepted;
  std::optional<CommitSummary> m_baseline; // the facts of the first fresh record
  std::optional<std::string> m_last_line;
  std::optional<std::string> m_hint; // found once, at the first fresh record
  double m_renew;
};

// The loop every wait runs, whatever it waits on.
class WaitLoop {
public:
  WaitLoop(const WaitRequest& request, Subject& subject, WaitEnv env, WaitFrontEnd& front, const WaitCancel* cancel)
      : m_request(request), m_subject(subject), m_clock(env.clock), m_changes(env.changes), m_front(front),
        m_cancel(cancel), m_health(request.host()) {}

  WaitAnswer run(double t0) {
    const double deadline = t0 + static_cast<double>(m_request.timeout);
    // One second of slack, because fetched_at is in whole seconds: with t0 at 1000.7, a record
    // fetched at 1000.9 is stored as 1000 and must still pass, which it does against 999.7.
    const double wanted = t0 - 1;
    // Capped by the deadline, so a timeout of 5 gives an old refusal 5 seconds and not the full
    // 10.
    const double grace_end = std::min(t0 + k_refusal_grace, deadline);
    // Watching starts before the first read, so no new record slips by.
    RecordSleep pause(m_subject.path(), m_request.poll, m_clock, m_changes);
    WaiterFile waiter(m_request.label(), m_subject.kind(), deadline, m_clock);
    for (;;) {
      // Tested before the read, so a cancelled wait answers with the state of an earlier round, or
      // with "no fresh data" when no record was accepted.
      if (m_cancel != nullptr && m_cancel->cancelled()) {
        return ended(WaitEnding::cancelled, "cancelled: " + m_subject.timeout_text());
      }
      const Look look = m_subject.load();
      // GitHub's refusal ends the wait: waiting would not lift it. An older
      // one first gets the daemon's new answer, if it comes within the grace.
      if (look.refused != nullptr && refusal_ends_wait(*look.refused, wanted, grace_end, m_clock.now())) {
        return error_answer(4, terminal_safe(refusal_text(m_request.label(), look.refused->message)));
      }
      // Comes before decide, so a record first seen at or after the deadline no longer decides,
      // even if its condition holds. A timeout of 0 therefore normally reads once and ends here.
      if (!(m_clock.now() < deadline)) {
        return ended(WaitEnding::timeout, "timeout: " + m_subject.timeout_text());
      }
      if (!look.present) {
        m_front.file_trouble(m_subject.path());
      } else if (fresh_since(look.fetched_at, wanted, m_clock.now())) {
        // Believed only on a fresh record: an older "missing" may predate a push or a grant of
        // access, and the loop keeps waiting for a newer read.
        if (look.missing) {
          return error_answer(2, m_request.kind == WaitKind::pr ? no_such_pr_line(m_request.label())
                                                                : no_such_commit_line(m_request.label()));
        }
        // decide leaves state and record out of its answer; fill adds them, as it does for
        // timeouts and cancellations.
        if (std::optional<WaitAnswer> answer = m_subject.decide(m_front)) {
          m_subject.fill(*answer);
          return std::move(*answer);
        }
      }
      m_subject.step(m_clock.now());
      // Checked after the record, so a fresh record that decides still wins when the daemon has
      // stopped since writing it.
      if (std::optional<std::string> stopped = m_health.check(m_clock.now())) {
        m_front.file_trouble(daemon_status_path());
        return error_answer(4, std::move(*stopped));
      }
      // Read again so that age and time left refer to one moment. The snapshot also shows stale
      // records, which is how a reader sees that the wait is still on old data.
      const double now = m_clock.now();
      m_front.progress(
          WaitSnapshot{m_request.until, m_request.label(), look.line,
                       look.line ? std::optional<double>(now - static_cast<double>(look.fetched_at)) : std::nullopt,
                       deadline - now});
      // Given the deadline as its limit, so that the round after it can answer the timeout.
      pause.sleep(deadline, m_cancel);
      waiter.refresh();
    }
  }

private:
  // Timeout and cancellation share status 1 and differ only in ending and line. Without an
  // accepted record the state stays empty.
  WaitAnswer ended(WaitEnding ending, std::string line) {
    WaitAnswer answer;
    answer.status = 1;
    answer.ending = ending;
    answer.line = std::move(line);
    m_subject.fill(answer);
    return answer;
  }

  const WaitRequest& m_request;
  Subject& m_subject;
  Clock& m_clock;
  ChangeWatchSource* m_changes;
  WaitFrontEnd& m_front;
  const WaitCancel* m_cancel;
  WaitHealth m_health;
};

} // namespace

std::string WaitRequest::label() const { return kind == WaitKind::pr ? pr.text() : commit.text(); }

const std::string& WaitRequest::host() const { return kind == WaitKind::pr ? pr.host : commit.host; }

Result<std::vector<std::string>, WaitAnswer> parse_wait_conditions(WaitKind kind, std::string_view until) {
  std::vector<std::string> conditions = split_conditions(until);
  // Stops at the first unknown piece, so "green,foo,bar" names only foo. A trailing comma leaves
  // an empty piece, which is refused as ''.
  for (const std::string& condition : conditions) {
    if (kind == WaitKind::pr && !is_pr_condition(condition)) {
      return fail(error_answer(2, fmt::format("unknown condition '{}' (use: {})", terminal_safe(condition),
                                              fmt::join(k_pr_conditions, ", "))));
    }
    if (kind == WaitKind::commit && !is_commit_condition(condition)) {
      return fail(error_answer(2, fmt::format("unknown condition '{}' for a commit (use: {})", terminal_safe(condition),
                                              k_commit_conditions)));
    }
  }
  return conditions;
}

std::optional<WaitAnswer> check_daemon_at_start(const WaitRequest& request, WaitFrontEnd& front, double now) {
  const DaemonStatus daemon = load_daemon_status(request.host());
  // Looks at the status for the request's host, so the answer depends on the host the item lives
  // on.
  if (daemon_healthy(daemon, k_start_health_age, now)) {
    return std::nullopt;
  }
  front.file_trouble(daemon_status_path());
  return error_answer(4, terminal_safe(unhealthy_message(daemon, now)) + start_hint(daemon));
}

ListStatus watch_awaited(const WaitRequest& request, double now) {
  if (request.kind == WaitKind::pr) {
    return watch_pr(request.pr, caller_identity(), saturating_i64(now));
  }
  return watch_commit(request.commit, caller_identity(), saturating_i64(now));
}

WaitAnswer run_wait(const WaitRequest& request, WaitEnv env, WaitFrontEnd& front, const WaitCancel* cancel) {
  touch_nudge();
  // Everything is timed from here: the deadline, the freshness limit, the refusal grace and the
  // first renewal of a commit's watch entry.
  const double t0 = env.clock.now();
  std::unique_ptr<Subject> subject;
  if (request.kind == WaitKind::pr) {
    subject = std::make_unique<PrSubject>(request);
  } else {
    // Held by its own type until start has run, since Subject has no start.
    auto commit = std::make_unique<CommitSubject>(request);
    commit->start(t0);
    subject = std::move(commit);
  }
  WaitAnswer answer = WaitLoop(request, *subject, env, front, cancel).run(t0);
  // Reached after every ending the loop returns, errors and cancellation included; by then the
  // loop and its waiter file object are gone. For a commit this gives up the watch entry, for a PR
  // it does nothing.
  subject->finish(env.clock.now());
  return answer;
}

} // namespace vantle
