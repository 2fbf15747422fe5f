#include "daemon/state.h"

#include "refs/commit_ref.h"
#include "refs/pr_ref.h"

namespace vantle {

StatusBoard::StatusBoard(const std::vector<std::string>& hosts) {
  if (hosts.empty()) {
    return;
  }
  m_first = hosts.front();
  const DaemonStatus previous = read_daemon_status_file();
  if (!previous.hosts) {
    return;
  }
  for (std::size_t i = 1; i < hosts.size(); ++i) {
    if (const auto own = previous.hosts->find(hosts[i]); own != previous.hosts->end()) {
      m_hosts[hosts[i]] = own->second;
    }
  }
}

void StatusBoard::write(const std::string& host, const DaemonStatus& status) {
  std::lock_guard lock(m_mutex);
  if (host == m_first) {
    m_top = status;
  } else {
    // The process's keys are the top level's.
    DaemonStatus own = status;
    own.pid = {};
    own.started = {};
    own.hosts.reset();
    for (const char* key : {"pid", "started", "hosts"}) {
      own.others.erase(key);
    }
    m_hosts[host] = std::move(own);
  }
  DaemonStatus daemon = m_top;
  daemon.hosts = m_hosts;
  (void)write_daemon_status_file(daemon);
}

std::optional<PrRef> own_pr(const DaemonState& state, std::string_view text) {
  Result<PrRef> ref = parse_pr_ref(state.resolver, text);
  if (!ref || ref->host != ref_host(state.host)) {
    return std::nullopt;
  }
  return std::move(*ref);
}

std::optional<CommitRef> own_commit(const DaemonState& state, std::string_view text) {
  Result<CommitRef> ref = parse_commit_ref(state.resolver, text);
  if (!ref || ref->host != ref_host(state.host)) {
    return std::nullopt;
  }
  return std::move(*ref);
}

void status_write(const DaemonState& state) {
  if (state.board) {
    state.board->write(state.host, state.status);
    return;
  }
  (void)write_daemon_status_file(state.status);
}

} // namespace vantle
