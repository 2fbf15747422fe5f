// `vantle wait` for a pull request: re-reads the PR's record file until one
// of the named conditions decides, keeping an eye on the daemon's health.
#include "cli/pr_commands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/local_files.h"
#include "cli/pr_display.h"
#include "daemon/health.h"
#include "daemon/pr_poll.h"
#include "store/events.h"
#include "store/paths.h"
#include "store/pr_record.h"
#include "store/watch_list.h"
#include "util/text.h"
#include "util/time.h"

namespace vantle {
namespace {

constexpr const auto& k_conditions = k_pr_conditions;
constexpr const char* k_not_polling =
    "vantle daemon is not polling (see `vantle status`); start it with `vantle install-launchd` (macOS) or "
    "`vantle install-systemd` (Linux)";
constexpr double k_start_health_age = 300;
constexpr double k_shortest_poll = 0.05;
constexpr double k_default_poll = 1;

enum class Verdict { open, holds, unreachable };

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

bool is_closed(const Summary& s) { return s.state == "MERGED" || s.state == "CLOSED"; }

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
Verdict evaluate(std::string_view condition, const Summary& s, const Summary& baseline, const Config& config) {
  if (holds(condition, s, baseline, config)) {
    return Verdict::holds;
  }
  if (condition == "merged") {
    return s.state == "CLOSED" ? Verdict::unreachable : Verdict::open;
  }
  if (condition == "closed" || condition == "change") {
    return Verdict::open;
  }
  return is_closed(s) ? Verdict::unreachable : Verdict::open;
}

// One wait: the conditions, the first accepted summary and the last line.
class PrWait {
public:
  PrWait(const PrRef& ref, std::vector<std::string> conditions, const Config& config, Io& io)
      : m_text(ref.text()), m_path(pr_record_path(ref)), m_conditions(std::move(conditions)),
        m_config(config), m_io(io) {}

  int run(std::uint64_t timeout, double poll) {
    const double t0 = m_io.clock.now();
    const double deadline = t0 + static_cast<double>(timeout);
    const double wanted = t0 - 1;
    for (;;) {
      if (!(m_io.clock.now() < deadline)) {
        m_io.out.print("timeout: {}\n", m_last_line ? *m_last_line : m_text + ": no fresh data");
        return 1;
      }
      std::optional<PrRecord> record = load_pr_record(m_path);
      if (record && static_cast<double>(record->fetched_at) >= wanted) {
        if (std::optional<int> status = decide(*record)) {
          return *status;
        }
      } else if (!record) {
        m_problems.check(m_path);
      }
      const Json daemon = load_daemon_status();
      if (!daemon_healthy(daemon, health_window(daemon), m_io.clock.now())) {
        m_problems.check(daemon_status_path());
        m_io.err.write("vantle daemon stopped polling while waiting\n");
        return 4;
      }
      m_io.clock.sleep(poll);
    }
  }

private:
  // Evaluates the conditions in the order written on an accepted record; the
  // first that decides gives the exit status.
  std::optional<int> decide(const PrRecord& record) {
    if (!m_baseline) {
      m_baseline = record.summary;
    }
    m_last_line = pr_summary_line(m_text, record.summary, record.failing);
    for (const std::string& condition : m_conditions) {
      switch (evaluate(condition, record.summary, *m_baseline, m_config)) {
      case Verdict::holds:
        m_io.out.print("{}: {}\n", condition, *m_last_line);
        return 0;
      case Verdict::unreachable:
        m_io.out.print("cannot reach {}: {}\n", condition, *m_last_line);
        return 3;
      case Verdict::open:
        break;
      }
    }
    return std::nullopt;
  }

  const std::string m_text;
  const std::filesystem::path m_path;
  const std::vector<std::string> m_conditions;
  const Config& m_config;
  Io& m_io;
  FileProblems m_problems{m_io};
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
  if (!daemon_healthy(k_start_health_age, io.clock.now())) {
    FileProblems(io).check(daemon_status_path());
    io.err.print("{}\n", k_not_polling);
    return 4;
  }
  // The wait works without the entry, but not on a list nobody can read.
  if (std::optional<std::string> stop =
          watch_update_stop(watch_pr(ref, caller_identity(), saturating_i64(io.clock.now())), io)) {
    return fail(std::move(*stop));
  }
  touch_nudge();
  return PrWait(ref, std::move(conditions), config, io).run(args.timeout, poll_interval(args.poll));
}

} // namespace vantle
