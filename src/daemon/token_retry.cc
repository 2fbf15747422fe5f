/*
 * Remembers when a token ask failed and decides at each tick whether to repeat it. poll_token
 * reports its outcome to note_token_outcome, whose stored time and nudge mtime retry_token
 * compares with the present before calling poll_token again; another failure thus restarts the
 * wait.
 */
#include "daemon/token_retry.h"

#include <algorithm>

#include <sys/stat.h>

#include "daemon/token_cache.h"
#include "store/paths.h"
#include "util/files.h"

namespace vantle {

std::optional<double> nudge_file_mtime() {
  struct stat st {};
  if (::lstat(nudge_path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return stat_mtime(st);
}

void note_token_outcome(DaemonState& state, Clock& clock, bool obtained) {
  if (obtained) {
    state.token_missing = false;
    state.status.waiting_for_token = Member<StatusNumber>();
    return;
  }
  state.token_missing = true;
  state.token_asked = clock.monotonic();
  state.token_nudge_seen = nudge_file_mtime();
  state.status.waiting_for_token = std::max(clock.now(), 0.0);
}

bool retry_token(DaemonState& state, Clock& clock, const LogSink& log) {
  if (!state.token_missing) {
    return false;
  }
  const std::optional<double> nudge = nudge_file_mtime();
  // Any other mtime counts, even an older one; a file that is gone does not.
  const bool nudged = nudge && nudge != state.token_nudge_seen;
  // Asked at 100, it is due from 115 on.
  const bool due = !state.token_asked || clock.monotonic() - *state.token_asked >= k_token_retry_every;
  if (!nudged && !due) {
    return false;
  }
  if (!poll_token(state, clock, log)) {
    // A command that nudged learns from the time of this ask that it failed.
    status_write(state);
    return false;
  }
  log("got a token from gh again: polling now");
  return true;
}

} // namespace vantle
