// What `vantle state` does when it has no record to show (or was asked for a
// fresh one), for PRs and commits alike: wait a little for a healthy daemon,
// never for one that is not.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/commit_record.h"
#include "store/events.h"
#include "store/pr_record.h"
#include "util/io.h"
#include "util/time.h"

namespace vantle {

// The age daemon.json must vouch for before `state` waits on the daemon.
inline constexpr double k_state_health_age = 300;

// True when the daemon is healthy now for items of the host (`ref_host` as
// in PrRef; daemon.json read afresh).
bool daemon_answers(double now, std::string_view ref_host = {});

// "{ref}: GitHub has no such pull request (typo, or no access)" and
// "{ref}: GitHub has no such commit (typo, or not pushed yet)": the answers
// of `state` and `wait` (status 2) for a record marked missing.
std::string no_such_pr_line(std::string_view ref);
std::string no_such_commit_line(std::string_view ref);

// "GitHub refused {ref}: {reason}" on `err`, for a record that carries a
// refusal: what `state` and `wait` answer (status 4) instead of its data.
void print_refused(std::string_view ref, const Refusal& refusal, Io& io);

// How long a wait gives the daemon, nudged by it, to ask GitHub again about
// an item it refused before the wait began: the refusal may have been lifted
// (SAML access granted) since.
inline constexpr double k_refusal_grace = 10;

// True when a wait answers with the refusal (status 4): GitHub gave it at or
// after `wanted`, or `now` has reached `grace_end`.
inline bool refusal_ends_wait(const Refusal& refusal, double wanted, double grace_end, double now) {
  return static_cast<double>(refusal.at) >= wanted || now >= grace_end;
}

// A record fetched at or after `wanted`, by a clock that agrees with this
// one: a `fetched_at` more than a minute ahead of now is not fresh (it was
// written by a clock set wrong, and says nothing about now).
inline bool fresh_since(std::int64_t fetched_at, double wanted, double now) {
  const auto fetched = static_cast<double>(fetched_at);
  return fetched >= wanted && !from_the_future(fetched, now);
}

// "({N}s old)" after a record's line; for a record from the future
// "(fetched {N}s ahead of this clock: the system clock looks wrong)".
std::string age_note(std::int64_t fetched_at, double now);

// "{label}: no data yet" and why: the daemon is not running or is failing
// (its words), or, for a healthy daemon that has not read it yet, the
// question whether it runs at all.
std::string no_data_line(std::string_view label, double now, std::string_view ref_host = {});

// Nudges the daemon, then reads with `load` at once and every 2 seconds until
// a record read after the call arrives (answered or refused; a second of
// slack for the whole-second times), 90 seconds pass, or the daemon stops
// being healthy for the item's host. Returns the last read, fresh or not.
template <class Record>
std::optional<Record> wait_for_fresh(const std::function<std::optional<Record>()>& load, Io& io,
                                     std::string_view ref_host = {}) {
  constexpr double k_seconds = 90;
  constexpr double k_step = 2;
  // Counted on the clock, but a clock set back meanwhile must not stretch
  // the wait: the number of steps is bounded as well.
  constexpr int k_steps = static_cast<int>(k_seconds / k_step);
  touch_nudge();
  const double t0 = io.clock.now();
  const double wanted = t0 - 1;
  std::optional<Record> record;
  for (int step = 0; io.clock.now() < t0 + k_seconds; ++step) {
    record = load();
    if (record && fresh_since(last_read_at(*record), wanted, io.clock.now())) {
      break;
    }
    if (step == k_steps || !daemon_answers(io.clock.now(), ref_host)) {
      break;
    }
    io.clock.sleep(k_step);
  }
  return record;
}

} // namespace vantle
