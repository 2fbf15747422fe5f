#include "cli/wait_wake.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>

#include <signal.h>
#include <unistd.h>

#include "cli/pr_commands.h"
#include "store/waiters.h"
#include "util/time.h"

namespace vantle {
namespace {

constexpr double k_refresh_every = 60;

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

WaiterFile::WaiterFile(std::string ref, std::string kind, double until, Io& io)
    : m_ref(std::move(ref)), m_kind(std::move(kind)), m_until(saturating_i64(until)),
      m_started(saturating_i64(io.clock.now())), m_io(io) {
  install_handlers(waiter_path(::getpid()).string());
  write(io.clock.now());
}

WaiterFile::~WaiterFile() {
  remove_waiter(::getpid());
  restore_handlers();
}

void WaiterFile::refresh() {
  const double now = m_io.clock.now();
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

RecordSleep::RecordSleep(const std::filesystem::path& record, double poll, Io& io) : m_poll(poll), m_io(io) {
  if (io.changes != nullptr) {
    m_watch = io.changes->watch(record.parent_path(), record.filename().string());
  }
}

void RecordSleep::sleep(double deadline) {
  // Never past the deadline: a long --poll must not overrun --timeout.
  const double left = std::max(deadline - m_io.clock.now(), 0.0);
  if (!m_watch) {
    m_io.clock.sleep(std::min(poll_interval(m_poll), left));
    return;
  }
  // --poll, when given, bounds the time between two reads; the health
  // re-check and the deadline always do.
  const double bound = std::isnan(m_poll) ? k_health_recheck : std::min(poll_interval(m_poll), k_health_recheck);
  (void)m_watch->wait(std::min(bound, left));
}

} // namespace vantle
