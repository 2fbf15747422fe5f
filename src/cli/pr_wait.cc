// `vantle wait` for a pull request: re-reads the PR's record file until one
// of the named conditions decides, keeping an eye on the daemon's health.
#include "cli/pr_commands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/fresh_record.h"
#include "cli/local_files.h"
#include "cli/pr_display.h"
#include "cli/wait_health.h"
#include "cli/wait_progress.h"
#include "cli/wait_wake.h"
#include "daemon/health.h"
#include "store/events.h"
#include "store/paths.h"
#include "store/pr_record.h"
#include "store/summary_rules.h"
#include "store/watch_list.h"
#include "util/text.h"
#include "util/time.h"

namespace vantle {
namespace {

constexpr const auto& k_conditions = k_pr_conditions;
constexpr double k_start_health_age = 300;
constexpr double k_shortest_poll = 0.05;
constexpr double k_default_poll = 1;

enum class Verdict { open, holds, unreachable };

struct Outcome {
  Verdict verdict = Verdict::open;
  std::string reason; // why it is unreachable, when there is more to say than the line
};

// The pieces between the commas, trimmed; empty pieces are kept.
std::vector<std::string> split_conditions(std::string_view until) {
  std::vector<std::string> pieces;
  for (;;) {
    const std::size_t comma = until.find(',');
    pieces.emplace_back(trim_unicode(until.substr(0, comma)));
    if (comma == std::string_view::npos) {
      return pieces;
    }
    until.remove_prefix(comma + 1);
  }
}

bool is_known(std::string_view condition) {
  return std::find(k_conditions.begin(), k_conditions.end(), condition) != k_conditions.end();
}

// The failing checks by name, as a commit wait names them; the checks word
// while the daemon has not read their names yet.
std::string failed_reason(const Summary& s, const std::vector<Failing>& failing) {
  if (failing.empty()) {
    return fmt::format("checks {}", s.checks.value_or(""));
  }
  std::vector<std::string_view> names;
  for (const Failing& f : failing) {
    names.push_back(f.name);
  }
  return fmt::format("failed: {}", fmt::join(names, ", "));
}

// True when `now` holds a review entry that `baseline` did not.
bool has_new_review(const Summary& now, const Summary& baseline) {
  return std::any_of(now.reviews.begin(), now.reviews.end(), [&](const std::string& review) {
    return std::find(baseline.reviews.begin(), baseline.reviews.end(), review) == baseline.reviews.end();
  });
}

bool holds(std::string_view condition, const Summary& s, const Summary& baseline, const Config& config) {
  if (condition == "done") {
    return done(s, config.merge_states);
  }
  if (condition == "green") {
    return s.checks == "SUCCESS";
  }
  if (condition == "checks") {
    return s.checks && *s.checks != "PENDING" && *s.checks != "EXPECTED";
  }
  if (condition == "merged") {
    return s.state == "MERGED";
  }
  if (condition == "closed") {
    return is_closed(s);
  }
  if (condition == "review") {
    return has_new_review(s, baseline);
  }
  return summary_changed(baseline, s); // "change"
}

// Whether the condition holds now, can never hold any more, or is still open.
// Failed checks rule out green, as on a commit: only a re-run or a new push
// can turn them green, and the agent has to make that happen.
Outcome evaluate(std::string_view condition, const PrRecord& record, const Summary& baseline, const Config& config) {
  const Summary& s = record.summary;
  if (holds(condition, s, baseline, config)) {
    return {Verdict::holds, {}};
  }
  if (condition == "merged") {
    return {s.state == "CLOSED" ? Verdict::unreachable : Verdict::open, {}};
  }
  if (condition == "closed" || condition == "change") {
    return {Verdict::open, {}};
  }
  if (is_closed(s)) {
    return {Verdict::unreachable, {}};
  }
  if (condition == "green" && checks_failed(s)) {
    return {Verdict::unreachable, failed_reason(s, record.failing)};
  }
  return {Verdict::open, {}};
}

// One wait: the conditions, the first accepted summary and the last line.
class PrWait {
public:
  PrWait(const PrRef& ref, const WaitArgs& args, std::vector<std::string> conditions, const Config& config, Io& io)
      : m_ref(ref), m_text(ref.text()), m_path(pr_record_path(ref)), m_until(args.until),
        m_conditions(std::move(conditions)), m_config(config), m_io(io), m_progress(io.err) {}

  // `poll` is --poll as given (NaN when not given).
  int run(std::uint64_t timeout, double poll) {
    const double t0 = m_io.clock.now();
    const double deadline = t0 + static_cast<double>(timeout);
    const double wanted = t0 - 1;
    const double grace_end = std::min(t0 + k_refusal_grace, deadline);
    // Watching starts before the first read, so no new record slips by.
    RecordSleep pause(m_path, poll, m_io);
    WaiterFile waiter(m_text, "pr", deadline, m_io);
    for (;;) {
      std::optional<PrRecord> record = load_pr_record(m_path);
      // GitHub's refusal ends the wait: waiting would not lift it. An older
      // one first gets the daemon's new answer, if it comes within the grace.
      if (record && record->refused && refusal_ends_wait(*record->refused, wanted, grace_end, m_io.clock.now())) {
        m_progress.clear();
        print_refused(m_text, *record->refused, m_io);
        return 4;
      }
      if (!(m_io.clock.now() < deadline)) {
        m_progress.clear();
        m_io.out.print("timeout: {}\n", m_last_line ? *m_last_line : m_text + ": no fresh data");
        return 1;
      }
      if (record && fresh_since(record->fetched_at, wanted, m_io.clock.now())) {
        if (std::optional<int> status = decide(*record)) {
          return *status;
        }
      } else if (!record) {
        m_problems.check(m_path);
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

private:
  // Evaluates the conditions in the order written on an accepted record; the
  // first that decides gives the exit status.
  std::optional<int> decide(const PrRecord& record) {
    if (record.missing) {
      m_progress.clear();
      print_no_such_pr(m_ref, m_io);
      return 2;
    }
    if (!m_baseline) {
      m_baseline = record.summary;
    }
    // Check names and error texts come from GitHub: shown only as text.
    m_last_line = terminal_safe(pr_summary_line(m_text, record.summary, record.failing));
    for (const std::string& condition : m_conditions) {
      const Outcome outcome = evaluate(condition, record, *m_baseline, m_config);
      switch (outcome.verdict) {
      case Verdict::holds:
        m_progress.clear();
        m_io.out.print("{}: {}\n", condition, *m_last_line);
        return 0;
      case Verdict::unreachable:
        m_progress.clear();
        if (outcome.reason.empty()) {
          m_io.out.print("cannot reach {}: {}\n", condition, *m_last_line);
        } else {
          m_io.out.print("cannot reach {} ({}): {}\n", condition, terminal_safe(outcome.reason), *m_last_line);
        }
        return 3;
      case Verdict::open:
        break;
      }
    }
    return std::nullopt;
  }

  // The terminal's status line: the record as last read, fresh or not.
  void show_progress(const std::optional<PrRecord>& record, double deadline) {
    const double now = m_io.clock.now();
    std::optional<std::string> line;
    std::optional<double> age;
    if (record && !record->missing && !record->refused_only()) {
      line = pr_summary_line(m_text, record->summary, record->failing);
      age = now - static_cast<double>(record->fetched_at);
    }
    m_progress.show(progress_text(m_until, m_text, line, age, deadline - now));
  }

  const PrRef m_ref;
  const std::string m_text;
  const std::filesystem::path m_path;
  const std::string m_until;
  const std::vector<std::string> m_conditions;
  const Config& m_config;
  Io& m_io;
  FileProblems m_problems{m_io};
  WaitProgress m_progress;
  WaitHealth m_health{m_ref.host};
  std::optional<Summary> m_baseline;
  std::optional<std::string> m_last_line;
};

} // namespace

double poll_interval(double poll) {
  if (std::isnan(poll)) {
    return k_default_poll;
  }
  return std::max(poll, k_shortest_poll);
}

CommandResult pr_wait(const PrRef& ref, const WaitArgs& args, const Config& config, Io& io) {
  std::vector<std::string> conditions = split_conditions(args.until);
  for (const std::string& condition : conditions) {
    if (!is_known(condition)) {
      io.err.print("unknown condition '{}' (use: {})\n", condition, fmt::join(k_conditions, ", "));
      return 2;
    }
  }
  if (const auto daemon = load_daemon_status(ref.host); !daemon_healthy(daemon, k_start_health_age, io.clock.now())) {
    FileProblems(io).check(daemon_status_path());
    io.err.print("{}\n", terminal_safe(unhealthy_message(daemon, io.clock.now())));
    return 4;
  }
  // The wait works without the entry, but not on a list nobody can read.
  if (std::optional<std::string> stop =
          watch_update_stop(watch_pr(ref, caller_identity(), saturating_i64(io.clock.now())), io)) {
    return fail(std::move(*stop));
  }
  touch_nudge();
  return PrWait(ref, args, std::move(conditions), config, io).run(args.timeout, args.poll);
}

} // namespace vantle
