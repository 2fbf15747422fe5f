#include "wait/wake.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>

#include <signal.h>
#include <unistd.h>

#include "store/waiters.h"
#include "util/time.h"
#include "wait/engine.h"

namespace vantle {
namespace {

constexpr double k_refresh_every = 60;
constexpr double k_shortest_poll = 0.05;
constexpr double k_default_poll = 1;
// How long a cancelled wait may sleep on before it sees the cancellation.
constexpr double k_cancel_slice = 1;

// The waiter file's path for the signal handler, which may only call
// async-signal-safe functions: unlink, signal and raise.
char g_waiter_path[4096];
struct sigaction g_previous_int {};
struct sigaction g_previous_term {};

void remove_waiter_and_die(int signal_number) {
  if (g_waiter_path[0] != '\0') {
    ::unlink(g_waiter_path);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void install_handlers(const std::string& path) {
  if (path.size() >= sizeof g_waiter_path) {
    return; // the daemon removes the file once the pid is gone
  }
  std::memcpy(g_waiter_path, path.c_str(), path.size() + 1);
  struct sigaction action {};
  action.sa_handler = remove_waiter_and_die;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &g_previous_int);
  ::sigaction(SIGTERM, &action, &g_previous_term);
}

void restore_handlers() {
  ::sigaction(SIGINT, &g_previous_int, nullptr);
  ::sigaction(SIGTERM, &g_previous_term, nullptr);
  g_waiter_path[0] = '\0';
}

} // namespace

WaiterFile::WaiterFile(std::string ref, std::string kind, double until, Clock& clock)
    : m_ref(std::move(ref)), m_kind(std::move(kind)), m_until(saturating_i64(until)),
      m_started(saturating_i64(clock.now())), m_clock(clock) {
  install_handlers(waiter_path(::getpid()).string());
  write(clock.now());
}

WaiterFile::~WaiterFile() {
  remove_waiter(::getpid());
  restore_handlers();
}

void WaiterFile::refresh() {
  const double now = m_clock.now();
  // A clock set back also rewrites: `refreshed` must not lie in the future.
  if (now - m_written >= k_refresh_every || now < m_written) {
    write(now);
  }
}

void WaiterFile::write(double now) {
  const Waiter waiter{::getpid(), m_ref, m_kind, m_until, m_started, saturating_i64(now)};
  // A failed write only costs the fast lane; the wait goes on, and the
  // next refresh tries again.
  m_written = write_waiter(waiter) ? now : -1e300;
}

double poll_interval(double poll) {
  if (std::isnan(poll)) {
    return k_default_poll;
  }
  return std::max(poll, k_shortest_poll);
}

RecordSleep::RecordSleep(const std::filesystem::path& record, double poll, Clock& clock, ChangeWatchSource* changes)
    : m_poll(poll), m_clock(clock) {
  if (changes != nullptr) {
    m_watch = changes->watch(record.parent_path(), record.filename().string());
  }
}

void RecordSleep::sleep(double deadline, const WaitCancel* cancel) {
  // Never past the deadline: a long --poll must not overrun --timeout.
  const double left = std::max(deadline - m_clock.now(), 0.0);
  // --poll, when given, bounds the time between two reads; the health
  // re-check and the deadline always do. Without change notification the
  // wait sleeps the poll interval on the clock, as a wait always did.
  const double bound = !m_watch             ? poll_interval(m_poll)
                       : std::isnan(m_poll) ? k_health_recheck
                                            : std::min(poll_interval(m_poll), k_health_recheck);
  const double span = std::min(bound, left);
  if (cancel == nullptr) {
    if (m_watch) {
      (void)m_watch->wait(span);
    } else {
      m_clock.sleep(span);
    }
    return;
  }
  for (double rest = span; rest > 0 && !cancel->cancelled(); rest -= k_cancel_slice) {
    const double slice = std::min(rest, k_cancel_slice);
    if (m_watch) {
      if (m_watch->wait(slice)) {
        return;
      }
    } else {
      m_clock.sleep(slice);
    }
  }
}

} // namespace vantle
