/*
 * Hands out the state's token from memory while it is young, and otherwise asks the client and
 * stores what came.
 */
#include "daemon/token_cache.h"

#include <fmt/format.h>

#include "daemon/token_retry.h"

namespace vantle {
namespace {

constexpr double k_token_life = 600;

} // namespace

Result<std::string, ApiError> poll_token(DaemonState& state, Clock& clock, const LogSink& log) {
  if (state.token && state.token_obtained && clock.monotonic() - *state.token_obtained < k_token_life) {
    return *state.token;
  }
  ApiResult<std::string> fresh = state.client->token();
  if (fresh) {
    state.token = *fresh;
    state.token_obtained = clock.monotonic();
    note_token_outcome(state, clock, true);
    return *fresh;
  }
  // token_obtained keeps its old time here, so the next call asks the client again instead of
  // waiting another 600 s.
  if (state.token && fresh.error().transient) {
    log(fmt::format("keeping the previous token: {}", fresh.error().message));
    return *state.token;
  }
  note_token_outcome(state, clock, false);
  return fail(fresh.error());
}

} // namespace vantle
