// `vantle wait`: a commit reference goes to the commit wait, anything else is
// read as a pull request. Both run the wait engine with the terminal as its
// front end.
#include "cli/commands.h"

#include "cli/commit_commands.h"
#include "cli/local_files.h"
#include "cli/pr_commands.h"
#include "cli/wait_command.h"
#include "cli/wait_progress.h"
#include "refs/commit_ref.h"
#include "refs/pr_ref.h"
#include "refs/repo_list.h"
#include "util/text.h"
#include "wait/pr_display.h"

#include <array>

namespace vantle {
namespace {

// The status line on a terminal (none elsewhere), gone before anything else
// is printed; a state file's trouble said once per reason.
class TerminalFrontEnd final : public WaitFrontEnd {
public:
  explicit TerminalFrontEnd(Io& io) : m_io(io), m_progress(io.err), m_problems(io) {}

  void progress(const WaitSnapshot& s) override {
    m_progress.show(progress_text(s.until, s.label, s.summary, s.age, s.left));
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

CommandResult wait_command(const WaitRequest& request, Io& io,
                           const std::function<Json(const WaitAnswer&)>& record_json) {
  TerminalFrontEnd front(io);
  if (std::optional<WaitAnswer> unhealthy = check_daemon_at_start(request, front, io.clock.now())) {
    return front.answer(*unhealthy, record_json);
  }
  // The wait works without the entry, but not on a list nobody can read.
  if (std::optional<std::string> stop = watch_update_stop(watch_awaited(request, io.clock.now()), io)) {
    return fail(std::move(*stop));
  }
  return front.answer(run_wait(request, WaitEnv{io.clock, io.changes}, front), record_json);
}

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
  if (args.json) {
    return wait_command(request, io, [](const WaitAnswer& answer) {
      return answer.pr_record ? pr_json(*answer.pr_record, true) : Json(nullptr);
    });
  }
  return wait_command(request, io);
}

CommandResult cmd_wait(const WaitArgs& args, const Config& config, Io& io) {
  if (is_commit_ref(args.pr, config.hosts)) {
    return commit_wait(args, config, io);
  }
  Result<PrRef> ref = parse_pr_ref(build_resolver(config, io.clock.now()), args.pr);
  if (!ref) {
    return fail(std::move(ref).error());
  }
  return pr_wait(*ref, args, config, io);
}

} // namespace vantle
