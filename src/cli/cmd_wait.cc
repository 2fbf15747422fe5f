// `vantle wait`: a commit reference goes to the commit wait, anything else is
// read as a pull request. Both run the wait engine with the terminal as its
// front end.
#include "cli/commands.h"

#include <algorithm>
#include <cmath>

#include "cli/commit_commands.h"
#include "cli/local_files.h"
#include "cli/pr_commands.h"
#include "cli/wait_command.h"
#include "cli/wait_progress.h"
#include "util/text.h"
#include "wait/fresh_record.h"
#include "wait/pr_display.h"
#include "wait/wake.h"

namespace vantle {
namespace {

// The status line on a terminal (none elsewhere), gone before anything else
// is printed; with a heartbeat, where standard error is no terminal, a
// still-waiting line every so many seconds; a state file's trouble said once
// per reason.
class TerminalFrontEnd final : public WaitFrontEnd {
public:
  TerminalFrontEnd(Io& io, std::optional<double> heartbeat)
      : m_io(io), m_progress(io.err), m_problems(io),
        m_heartbeat(heartbeat && !io.err.is_terminal() ? heartbeat : std::nullopt), m_last_beat(io.clock.monotonic()) {}

  void progress(const WaitSnapshot& s) override {
    m_progress.show(progress_text(s.until, s.label, s.summary, s.age, s.left));
    if (m_heartbeat) {
      const double now = m_io.clock.monotonic();
      if (now - m_last_beat >= *m_heartbeat) {
        m_last_beat = now;
        m_io.err.print("vantle: {}\n", still_waiting_line(s));
      }
    }
  }

  void note(std::string_view text) override {
    m_progress.clear();
    m_io.err.print("note: {}\n", text);
  }

  void file_trouble(const std::filesystem::path& path) override { m_problems.check(path); }

  int answer(const WaitAnswer& answer, const std::function<Json(const WaitAnswer&)>& record_json = {}) {
    m_progress.clear();
    if (record_json) {
      m_io.out.print("{}\n", to_compact(wait_answer_json(answer, record_json(answer))));
      return answer.status;
    }
    (answer.on_err ? m_io.err : m_io.out).print("{}\n", answer.line);
    return answer.status;
  }

private:
  Io& m_io;
  WaitProgress m_progress;
  FileProblems m_problems;
  std::optional<double> m_heartbeat;
  double m_last_beat;
};

} // namespace

Json wait_answer_json(const WaitAnswer& answer, Json record) {
  static constexpr std::array<const char*, 5> k_endings = {"met", "cannot_happen", "timeout", "error", "cancelled"};
  Json out = Json::object();
  out["condition"] = answer.condition.empty() ? Json(nullptr) : Json(answer.condition);
  out["ending"] = k_endings.at(static_cast<std::size_t>(answer.ending));
  out["line"] = answer.line;
  out["reason"] = answer.reason.empty() ? Json(nullptr) : Json(terminal_safe(answer.reason));
  out["record"] = std::move(record);
  out["status"] = answer.status;
  return out;
}

CommandResult wait_command(const WaitRequest& request, Io& io, std::optional<double> heartbeat,
                           const std::function<Json(const WaitAnswer&)>& record_json) {
  TerminalFrontEnd front(io, heartbeat);
  // A daemon without a token polls as soon as gh hands one out: after `gh
  // auth login`, the wait starts on its poll.
  (void)wake_daemon_without_token(io, request.host());
  if (!heartbeat) {
    return front.answer(start_wait(request, WaitEnv{io.clock, io.changes}, front), record_json);
  }
  // The wait shows progress after each read: it reads at least once a
  // heartbeat (a read of a local file costs nothing). Without --poll it
  // already reads every k_health_recheck seconds, or every second where the
  // system cannot tell it of changes.
  WaitRequest beating = request;
  if (!std::isnan(beating.poll)) {
    beating.poll = std::min(beating.poll, *heartbeat);
  } else if (*heartbeat < k_health_recheck) {
    beating.poll = std::min(*heartbeat, 1.0);
  }
  return front.answer(start_wait(beating, WaitEnv{io.clock, io.changes}, front), record_json);
}

namespace {

// The wait with the command line's way of showing it: --heartbeat, and
// --json with the record as `state --json` gives it.
CommandResult wait_with_args(const WaitRequest& request, const WaitArgs& args, Io& io) {
  if (!args.json) {
    return wait_command(request, io, args.heartbeat);
  }
  return wait_command(request, io, args.heartbeat, [workflow = args.workflow](const WaitAnswer& answer) {
    if (answer.pr_record) {
      return pr_json(*answer.pr_record, true);
    }
    return answer.commit_record ? commit_state_json(*answer.commit_record, workflow) : Json(nullptr);
  });
}

} // namespace

CommandResult pr_wait(const PrRef& ref, const WaitArgs& args, const Config& config, Io& io) {
  Result<std::vector<std::string>, WaitAnswer> conditions = parse_wait_conditions(WaitKind::pr, args.until);
  if (!conditions) {
    io.err.print("{}\n", conditions.error().line);
    return conditions.error().status;
  }
  WaitRequest request;
  request.kind = WaitKind::pr;
  request.pr = ref;
  request.until = args.until;
  request.conditions = std::move(*conditions);
  request.timeout = args.timeout;
  request.poll = args.poll;
  request.merge_states = config.merge_states;
  return wait_with_args(request, args, io);
}

CommandResult cmd_wait(const WaitArgs& args, const Config& config, Io& io) {
  Result<WaitRequest, WaitAnswer> request = wait_request(args, config, io);
  if (!request && !request.error().reason.empty()) {
    return fail(request.error().reason); // the reference, as every command says it
  }
  if (!request) {
    io.err.print("{}\n", request.error().line);
    return request.error().status;
  }
  return wait_with_args(*request, args, io);
}

} // namespace vantle
