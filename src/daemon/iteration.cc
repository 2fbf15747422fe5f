#include "daemon/iteration.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "daemon/guarded_poll.h"
#include "github/answer_limits.h"
#include "store/record_fields.h"
#include "util/text.h"
#include "util/time.h"

namespace vantle {
namespace {

constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t k_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t k_longest_pause = 3600;
// A secondary rate limit pauses at least a minute, doubled for each one in a
// row, 15 minutes at most (GitHub asks for an exponentially growing wait).
constexpr std::int64_t k_secondary_first = 60;
constexpr std::int64_t k_secondary_cap = 900;

std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? k_max : k_min;
  }
  return out;
}

// Doubling back-off: 60 at least, `cap` at most.
std::int64_t back_off(std::int64_t previous, std::int64_t cap) {
  return std::min(std::max(add_saturating(previous, previous), std::int64_t{60}), cap);
}

// The pause the `count`-th secondary limit in a row asks for at least.
std::int64_t secondary_back_off(std::uint32_t count) {
  const std::uint32_t doublings = count > 0 ? std::min<std::uint32_t>(count - 1, 10) : 0;
  return std::min(k_secondary_first << doublings, k_secondary_cap);
}

std::int64_t whole_seconds(double t) { return t > 0 ? saturating_i64(t) : 0; }

// Keeps the start of an unbroken run of trouble; starts one otherwise.
Member<StatusNumber> degraded_since(const DaemonState& state, std::int64_t start) {
  const Member<StatusNumber>& since = state.status.degraded_since;
  if (truthy(member_json(since))) {
    return since;
  }
  return start;
}

// The rate object's `remaining` when it is an integer; a float or a missing
// member leaves the interval alone.
std::optional<std::int64_t> remaining_budget(const RateLimit& rate) { return json_int64(json_at(rate, {"remaining"})); }

std::string first_300(const std::string& message) { return std::string(first_scalars(message, 300)); }

// "GitHub refused acme/web#14: {its words}"; with more refused items,
// "GitHub refused acme/web#14 (and 2 more): {its words}", so that the count
// survives when long words are cut.
std::string refusal_error(const std::vector<RefusedItem>& refused) {
  const std::string more = refused.size() > 1 ? fmt::format(" (and {} more)", refused.size() - 1) : std::string();
  return refusal_text(refused.front().ref + more, refused.front().reason);
}

std::int64_t on_success(DaemonState& state, const PollOutcome& outcome, std::int64_t start, double began, Clock& clock,
                        const LogSink& log) {
  std::int64_t next = state.config.interval;
  if (const std::optional<std::int64_t> remaining = remaining_budget(outcome.rate)) {
    if (*remaining < 300) {
      next = std::max(next, std::int64_t{600});
    } else if (*remaining < 1000) {
      next = std::max(next, std::int64_t{180});
    }
  }
  // Items GitHub failed to return are a transient degradation; items it
  // refuses are not (they wait for the user, SAML access say), and their
  // reason is the error worth showing.
  const std::uint64_t failed = outcome.skipped - std::min<std::uint64_t>(outcome.skipped, outcome.refused.size());
  DaemonStatus& status = state.status;
  if (outcome.skipped > 0 || !outcome.refused.empty()) {
    status.degraded_since = failed > 0 ? degraded_since(state, start) : nullptr;
    status.last_error =
        outcome.refused.empty()
            ? fmt::format("GitHub failed to return {} PRs/commits; their previous state is kept", outcome.skipped)
            : first_300(refusal_error(outcome.refused));
    status.last_error_transient = failed > 0;
  } else {
    status.degraded_since = nullptr;
    status.last_error = nullptr;
    status.last_error_transient = nullptr;
  }
  const double now = clock.now();
  status.last_poll_ok = start;
  status.last_poll_done = whole_seconds(now);
  status.tracked = outcome.prs_read;
  status.tracked_commits = outcome.commits_read;
  status.skipped = outcome.skipped;
  // Whatever the client handed over, only the members read later are kept;
  // a poll that asked GitHub nothing (every item read by the change checks
  // or the fast lane meanwhile) keeps the budget it knew.
  if (!outcome.rate.is_null() || !status.rate.has_value()) {
    status.rate = json_member(kept_rate_limit(outcome.rate));
  }
  status.interval = next;
  status.rate_limited_until = nullptr;
  status.rate_limit_kind = nullptr;
  state.secondary_limits = 0;

  const std::string skipped =
      outcome.skipped > 0 ? fmt::format("{} skipped (GitHub error), ", outcome.skipped) : std::string();
  const Json& remaining = json_at(outcome.rate, {"remaining"});
  const std::string left = remaining.is_null() ? "None" : to_compact(remaining);
  log(fmt::format("poll ok in {}s: {} PRs read, {} commits read, {} changed, {}rate {} left, next in {}s",
                  whole_seconds(clock.monotonic() - began), outcome.prs_read, outcome.commits_read, outcome.changed,
                  skipped, left, next));
  return next;
}

// The reset time of a rate-limited failure: the error's own, else the last
// successful poll's resetAt.
std::optional<std::int64_t> reset_time(const DaemonState& state, const ApiError& error) {
  std::optional<std::string> text = error.reset;
  if (!text) {
    text = json_text(json_at(member_json(state.status.rate), {"resetAt"}));
  }
  if (!text) {
    return std::nullopt;
  }
  return parse_time(*text);
}

std::int64_t on_api_failure(DaemonState& state, const ApiError& error, std::int64_t previous, std::int64_t start,
                            const LogSink& log) {
  std::int64_t next = 0;
  const bool secondary = is_secondary_limit(error);
  if (error.rate_limited) {
    // A reset far ahead (a clock or an answer gone wrong) pauses an hour at
    // most; the next poll asks GitHub again.
    const std::optional<std::int64_t> reset = reset_time(state, error);
    next =
        reset ? std::clamp(add_saturating(add_saturating(*reset, -start), 10), std::int64_t{30}, k_longest_pause) : 300;
    if (secondary) {
      state.secondary_limits = state.secondary_limits < 1000 ? state.secondary_limits + 1 : state.secondary_limits;
      next = std::min(std::max(next, secondary_back_off(state.secondary_limits)), k_longest_pause);
    }
  } else {
    next = back_off(previous, error.transient ? 300 : 600);
  }
  DaemonStatus& status = state.status;
  status.degraded_since = error.transient ? degraded_since(state, start) : nullptr;
  status.last_error = first_300(error.message);
  status.last_error_at = start;
  status.interval = next;
  status.rate_limited_until =
      error.rate_limited ? std::optional<StatusNumber>(add_saturating(start, next)) : std::nullopt;
  status.rate_limit_kind = error.rate_limited ? std::optional<std::string>(secondary ? "secondary" : "primary")
                                              : std::optional<std::string>();
  status.last_error_transient = error.transient;
  const char* kind = error.rate_limited ? "rate limited" : error.transient ? "GitHub error, retrying" : "error";
  log(fmt::format("poll failed ({}): {}; next in {}s", kind, error.message, next));
  if (secondary) {
    log(fmt::format("secondary rate limit {} in a row: paused {}s (doubled for each one in a row, {}s at most)",
                    state.secondary_limits, next, k_secondary_cap));
  }
  return next;
}

std::int64_t on_crash(DaemonState& state, const std::string& message, std::int64_t previous, std::int64_t start,
                      const LogSink& log) {
  const std::int64_t next = back_off(previous, 600);
  DaemonStatus& status = state.status;
  status.last_error = first_300(message);
  status.last_error_at = start;
  status.interval = next;
  status.last_error_transient = false;
  status.degraded_since = nullptr;
  log(fmt::format("poll crashed: {}; next in {}s", message, next));
  return next;
}

} // namespace

bool is_secondary_limit(const ApiError& error) {
  if (!error.rate_limited) {
    return false;
  }
  const std::string words = to_lower_unicode(error.message);
  return words.find("secondary rate limit") != std::string::npos || words.find("abuse") != std::string::npos;
}

void note_server_warning(DaemonState& state, const std::optional<std::string>& warning, const LogSink& log) {
  Member<std::string>& held = state.status.server_warning;
  const Member<std::string> next = warning ? Member<std::string>(first_300(*warning)) : Member<std::string>(nullptr);
  if (held == next) {
    return;
  }
  held = next;
  if (warning) {
    log(fmt::format("server: {}", *warning));
  }
  status_write(state);
}

std::int64_t pause_for_rate_limit(DaemonState& state, const ApiError& error, std::int64_t previous, std::int64_t start,
                                  const LogSink& log) {
  const std::int64_t next = on_api_failure(state, error, previous, start, log);
  status_write(state);
  return next;
}

IterationOutcome poll_iteration(DaemonState& state, std::int64_t previous, Clock& clock, const PollFunction& poll,
                                const LogSink& log) {
  const std::int64_t start = whole_seconds(clock.now());
  const double began = clock.monotonic(); // durations: a clock set meanwhile must not change them
  state.status.polling_since = start;
  status_write(state);

  // Anything the poll throws becomes a crash message.
  PollResult result = guarded_poll<PollOutcome>([&] { return poll(state); });
  std::int64_t next = 0;
  if (result) {
    next = on_success(state, *result, start, began, clock, log);
  } else if (result.error().api) {
    next = on_api_failure(state, *result.error().api, previous, start, log);
  } else {
    next = on_crash(state, result.error().internal, previous, start, log);
  }
  state.status.last_poll = start;
  state.status.poll_seconds = whole_seconds(clock.monotonic() - began);
  state.status.polling_since = nullptr;
  status_write(state);
  return IterationOutcome{next, result.ok()};
}

} // namespace vantle
