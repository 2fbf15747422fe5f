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
#include "wait/wake.h"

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

// The longest `state` waits for the daemon to read an item.
inline constexpr double k_fresh_wait_seconds = 90;

// A daemon that is alive but has no token asks gh again as soon as it is
// nudged (and polls at once when it gets one): nudges it and gives it a few
// seconds to begin that poll. The time of the nudge when it began one (or is
// healthy again), to wait for a record read since; nothing otherwise (no such
// daemon, or still no token), and then there is nothing to wait for.
std::optional<double> wake_daemon_without_token(Io& io, std::string_view ref_host = {});

// What `state` asks the daemon for: the item (its watch-list key and "pr"
// or "commit"), the host (as in PrRef), and the time after which a read
// counts as fresh (nothing: the start of the wait).
struct FreshAsk {
  std::string key;
  std::string kind;
  std::string host;
  std::optional<double> since = std::nullopt;
  // Called before every sleep with the seconds waited so far.
  std::function<void(double waited)> waiting = {};
};

// For a person reading what the daemon left behind (`list`): when the
// daemon is not healthy and standard error is a terminal, what `state` would
// say about it, on standard error. Programs (no terminal) see nothing.
void note_unhealthy_daemon(Io& io);

// Nudges the daemon and names the item in a waiter file (so that the fast
// lane reads it at its next tick), then reads with `load` at once and every
// 2 seconds until a record read after the call arrives (answered or refused;
// a second of slack for the whole-second times), 90 seconds pass, or the
// daemon stops being healthy for the item's host. Returns the last read,
// fresh or not.
template <class Record>
std::optional<Record> wait_for_fresh(const std::function<std::optional<Record>()>& load, Io& io, const FreshAsk& ask) {
  constexpr double k_step = 2;
  // Counted on the clock, but a clock set back meanwhile must not stretch
  // the wait: the number of steps is bounded as well.
  constexpr int k_steps = static_cast<int>(k_fresh_wait_seconds / k_step);
  touch_nudge();
  const double t0 = io.clock.now();
  const WaiterFile waiter(ask.key, ask.kind, t0 + k_fresh_wait_seconds, io.clock);
  const double wanted = ask.since.value_or(t0) - 1;
  std::optional<Record> record;
  for (int step = 0; io.clock.now() < t0 + k_fresh_wait_seconds; ++step) {
    record = load();
    if (record && fresh_since(last_read_at(*record), wanted, io.clock.now())) {
      break;
    }
    if (step == k_steps || !daemon_answers(io.clock.now(), ask.host)) {
      break;
    }
    if (ask.waiting) {
      ask.waiting(io.clock.now() - t0);
    }
    io.clock.sleep(k_step);
  }
  return record;
}

} // namespace vantle
