/*
 * Turns the arguments into a WaitRequest and carries it to the engine. wait_request stops at the
 * first argument it cannot read and returns a finished answer as its error. start_wait takes a
 * request from there through the daemon check, the watch list and the engine, in that order.
 * still_waiting_line only formats a snapshot.
 */
#include "wait/wait_request.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "refs/commit_ref.h"
#include "refs/pr_ref.h"
#include "refs/repo_list.h"
#include "store/list_lock.h"
#include "util/text.h"

namespace vantle {
namespace {

WaitAnswer refused_answer(std::string line, std::string reason = {}) {
  WaitAnswer answer;
  answer.reason = std::move(reason);
  answer.status = 2;
  answer.ending = WaitEnding::error;
  answer.line = std::move(line);
  answer.on_err = true;
  return answer;
}

} // namespace

Result<WaitRequest, WaitAnswer> wait_request(const WaitArgs& args, const Config& config, Io& io) {
  WaitRequest request;
  // The kind settles which fields are filled: env and workflow for a commit, merge_states for a
  // PR. A text that is no commit reference goes to the PR parser, so the error is then that
  // parser's.
  if (is_commit_ref(args.pr, config.hosts)) {
    Result<CommitRef> commit = parse_commit_ref(build_resolver(config, io.clock.now()), args.pr);
    if (!commit) {
      return fail(refused_answer("vantle: " + commit.error(), commit.error()));
    }
    request.kind = WaitKind::commit;
    request.commit = std::move(*commit);
    request.env = args.env;
    request.workflow = args.workflow;
  } else {
    Result<PrRef> ref = parse_pr_ref(build_resolver(config, io.clock.now()), args.pr);
    if (!ref) {
      return fail(refused_answer("vantle: " + ref.error(), ref.error()));
    }
    request.kind = WaitKind::pr;
    request.pr = std::move(*ref);
    request.merge_states = config.merge_states;
  }
  // Needs the kind set above, since the conditions are parsed for it.
  Result<std::vector<std::string>, WaitAnswer> conditions = parse_wait_conditions(request.kind, args.until);
  if (!conditions) {
    return fail(std::move(conditions).error());
  }
  request.until = args.until;
  request.conditions = std::move(*conditions);
  request.timeout = args.timeout;
  request.poll = args.poll;
  return request;
}

WaitAnswer start_wait(const WaitRequest& request, WaitEnv env, WaitFrontEnd& front, const WaitCancel* cancel) {
  // An unhealthy daemon ends the wait here, before the watch list is touched.
  if (std::optional<WaitAnswer> unhealthy = check_daemon_at_start(request, front, env.clock.now())) {
    return std::move(*unhealthy);
  }
  // The wait works without the entry, but not on a list nobody can read.
  const ListStatus listed = watch_awaited(request, env.clock.now());
  if (!listed) {
    switch (listed.error().kind) {
    case ListError::Kind::unreadable:
      return refused_answer("vantle: " + listed.error().message);
    case ListError::Kind::busy:
      front.note("the watch list was not updated: " + listed.error().message);
      break;
    // A system error passes without a note, and the wait runs all the same.
    case ListError::Kind::os:
      break;
    }
  }
  return run_wait(request, env, front, cancel);
}

std::string still_waiting_line(const WaitSnapshot& s) {
  // Rounds up, so 0.3 s left shows as 1, not 0; an infinite or NaN value shows as 0.
  const double left = std::isfinite(s.left) ? std::max(std::ceil(s.left), 0.0) : 0.0;
  return fmt::format("still waiting for {} on {} ({:.0f} s left): {}", terminal_safe(s.until), terminal_safe(s.label),
                     left, s.summary ? terminal_safe(*s.summary) : std::string("no data yet"));
}

} // namespace vantle
