#include "wait/wake.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <mutex>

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

// The waiter files of this process's running waits, for the signal handler,
// which may only call async-signal-safe functions: unlink, signal and raise.
// A wait that finds no free slot keeps its file all the same; the daemon
// removes it once the pid is gone.
constexpr std::size_t k_slots = 64;
enum SlotState : int { k_free = 0, k_filling = 1, k_full = 2 };
struct Slot {
  std::atomic<int> state{k_free};
  char path[4096]{};
};
constinit Slot g_slots[k_slots]; // zero at load: no start-up work, no page touched

std::mutex g_handlers_mutex;
int g_handlers_users = 0; // waiter files alive; the handlers are in place while it is above 0
struct sigaction g_previous_int {};
struct sigaction g_previous_term {};

void remove_waiters_and_die(int signal_number) {
  for (Slot& slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) == k_full) {
      ::unlink(slot.path);
    }
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// The slot that holds `path`, or k_slots when none is free (or the path
// does not fit).
std::size_t claim_slot(const std::string& path) {
  if (path.size() >= sizeof g_slots[0].path) {
    return k_slots;
  }
  for (std::size_t i = 0; i < k_slots; ++i) {
    int expected = k_free;
    if (g_slots[i].state.compare_exchange_strong(expected, k_filling, std::memory_order_acq_rel)) {
      std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
      g_slots[i].state.store(k_full, std::memory_order_release);
      return i;
    }
  }
  return k_slots;
}

void release_slot(std::size_t slot) {
  if (slot < k_slots) {
    g_slots[slot].state.store(k_free, std::memory_order_release);
  }
}

void install_handlers() {
  std::lock_guard lock(g_handlers_mutex);
  if (g_handlers_users++ > 0) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = remove_waiters_and_die;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &g_previous_int);
  ::sigaction(SIGTERM, &action, &g_previous_term);
}

void restore_handlers() {
  std::lock_guard lock(g_handlers_mutex);
  if (--g_handlers_users > 0) {
    return;
  }
  ::sigaction(SIGINT, &g_previous_int, nullptr);
  ::sigaction(SIGTERM, &g_previous_term, nullptr);
}

} // namespace

WaiterFile::WaiterFile(std::string ref, std::string kind, double until, Clock& clock)
    : m_ref(std::move(ref)), m_kind(std::move(kind)), m_until(saturating_i64(until)),
      m_started(saturating_i64(clock.now())), m_serial(next_waiter_serial()), m_clock(clock) {
  install_handlers();
  m_slot = claim_slot(path().string());
  write(clock.now());
}

WaiterFile::~WaiterFile() {
  remove_waiter(::getpid(), m_serial);
  release_slot(m_slot);
  restore_handlers();
}

std::filesystem::path WaiterFile::path() const { return waiter_path(::getpid(), m_serial); }

void WaiterFile::refresh() {
  const double now = m_clock.now();
  // A clock set back also rewrites: `refreshed` must not lie in the future.
  if (now - m_written >= k_refresh_every || now < m_written) {
    write(now);
  }
}

void WaiterFile::write(double now) {
  const Waiter waiter{::getpid(), m_ref, m_kind, m_until, m_started, saturating_i64(now), m_serial};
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
