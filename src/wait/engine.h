// The wait on one PR or commit, apart from how it is shown: the loop that
// re-reads the item's record until one of the conditions decides, the
// deadline passes, the daemon stops polling or the caller cancels. The
// command line is one front end of it; a protocol server can be another,
// with several waits at once on threads of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/commit_record.h"
#include "store/list_lock.h"
#include "store/pr_record.h"
#include "store/ref_types.h"
#include "util/result.h"

namespace vantle {

class Clock;
class ChangeWatchSource;

enum class WaitKind { pr, commit };

// What is awaited and how: the parsed reference and the --until, --env,
// --workflow, --timeout and --poll of `vantle wait`.
struct WaitRequest {
  WaitKind kind = WaitKind::pr;
  PrRef pr;         // for WaitKind::pr
  CommitRef commit; // for WaitKind::commit
  std::string until;
  std::vector<std::string> conditions; // `until` parsed by `parse_wait_conditions`
  std::string env = "production";      // commits only
  std::optional<std::string> workflow; // commits only
  std::uint64_t timeout = 3600;
  // Seconds between two reads; NaN when not given (the wait then reads on
  // change, or every second where the system cannot tell it of changes).
  double poll = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::string> merge_states; // the configured ones, for "done"

  // "owner/repo#N" or "owner/repo@sha" (with "HOST/" on another host).
  std::string label() const;
  // The host of the reference ("" for github.com).
  const std::string& host() const;
};

enum class WaitEnding {
  met,           // a condition holds (status 0)
  cannot_happen, // a condition can no longer be reached (status 3)
  timeout,       // the deadline passed; the answer carries the state as last read (status 1)
  error,         // unknown condition or item, GitHub's refusal, a daemon that does not poll (2 or 4)
  cancelled,     // the caller stopped the wait (status 1, as a timeout)
};

// How a wait ended: what `vantle wait` prints and the status it exits with.
struct WaitAnswer {
  int status = 1;
  WaitEnding ending = WaitEnding::timeout;
  // The answer line without its line feed ("green: acme/web#12 OPEN ...",
  // "timeout: ...", "vantle daemon stopped polling while waiting"), safe to
  // show on a terminal (GitHub's refusal included).
  std::string line;
  bool on_err = false;   // `vantle wait` prints it on standard error, not output
  std::string condition; // the condition that decided (met, cannot_happen)
  std::string reason;    // why it cannot happen, when the line says more than the state
  // The one-line summary of the last accepted record, terminal-safe; nothing
  // when no record was accepted.
  std::optional<std::string> state;
  std::optional<PrRecord> pr_record;         // the last accepted record of a PR wait
  std::optional<CommitRecord> commit_record; // the last accepted record of a commit wait
};

// What a running wait shows between two reads: the record as last read,
// fresh or not.
struct WaitSnapshot {
  std::string until;                  // --until as given
  std::string label;                  // as WaitRequest::label
  std::optional<std::string> summary; // the record's line (not yet terminal-safe); nothing without a record
  std::optional<double> age;          // seconds since the record was fetched
  double left = 0;                    // seconds to the deadline
};

// How a wait reaches whoever shows it. Every call comes from the thread that
// runs the wait.
class WaitFrontEnd {
public:
  virtual ~WaitFrontEnd() = default;
  // Once after every read that did not end the wait, before the sleep.
  virtual void progress(const WaitSnapshot& snapshot) = 0;
  // A remark to show at once ("no deployments to 'prd' recorded ..."),
  // terminal-safe; the wait goes on.
  virtual void note(std::string_view text) = 0;
  // A state file gave no data: the front end may say why (the record file,
  // or daemon.json), once per reason. The wait goes on or has its answer.
  virtual void file_trouble(const std::filesystem::path& path) = 0;
};

// Stops a wait from another thread: the wait sees it at its next wake,
// within about a second (or at once when a change wakes it).
class WaitCancel {
public:
  void cancel() { m_cancelled.store(true, std::memory_order_relaxed); }
  bool cancelled() const { return m_cancelled.load(std::memory_order_relaxed); }

private:
  std::atomic<bool> m_cancelled{false};
};

// What the loop needs of its process: the clock, and change notification
// (nothing: it polls on the clock).
struct WaitEnv {
  Clock& clock;
  ChangeWatchSource* changes = nullptr;
};

// --until split and checked against the kind's conditions: the conditions,
// or the unknown-condition answer for the first piece that is none (status
// 2; nothing is read or written).
Result<std::vector<std::string>, WaitAnswer> parse_wait_conditions(WaitKind kind, std::string_view until);

// The daemon's health at the start, judged on daemon.json as its polls of
// the item's host left it: nothing when it is healthy, else the not-polling
// answer (status 4), after `file_trouble` for daemon.json.
std::optional<WaitAnswer> check_daemon_at_start(const WaitRequest& request, WaitFrontEnd& front, double now);

// Puts the item on its watch list for the caller (`caller_identity`); the
// front end decides what a failure means.
ListStatus watch_awaited(const WaitRequest& request, double now);

// Nudges the daemon and waits: reads the record at once and then on every
// wake (a new record, --poll, the health re-check, the deadline), answers
// with the first condition that decides on a record fetched after the wait
// began, and ends with a timeout at the deadline, with an error when GitHub
// refuses or lacks the item or the daemon stops polling, or as cancelled
// when `cancel` is set. Keeps this process's waiter file while it runs and
// a commit's watch entry alive, and releases the commit at the end. Without
// `cancel` it sleeps as long as a wake allows; with one, in slices of at
// most a second.
WaitAnswer run_wait(const WaitRequest& request, WaitEnv env, WaitFrontEnd& front, const WaitCancel* cancel = nullptr);

} // namespace vantle
