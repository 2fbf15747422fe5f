#include "daemon/state.h"

#include "refs/commit_ref.h"
#include "refs/pr_ref.h"
#include "store/json_file.h"
#include "store/paths.h"

namespace vantle {
namespace {

// The keys of the process rather than of one host's polls.
constexpr std::string_view k_process_keys[] = {"pid", "started"};

} // namespace

StatusBoard::StatusBoard(const std::vector<std::string>& hosts) {
  if (hosts.empty()) {
    return;
  }
  m_first = hosts.front();
  const Json previous = read_json_file(daemon_status_path()).value_or(Json());
  for (std::size_t i = 1; i < hosts.size(); ++i) {
    if (const Json& own = json_at(previous, {"hosts", hosts[i]}); own.is_object()) {
      m_hosts[hosts[i]] = own;
    }
  }
}

void StatusBoard::write(const std::string& host, const Json& status) {
  std::lock_guard lock(m_mutex);
  if (host == m_first) {
    m_top = status;
  } else {
    Json own = status;
    for (const std::string_view key : k_process_keys) {
      own.erase(std::string(key));
    }
    own.erase("hosts");
    m_hosts[host] = std::move(own);
  }
  Json daemon = m_top;
  daemon["hosts"] = m_hosts;
  (void)write_json_atomic(daemon_status_path(), daemon);
}

Json host_status(const Json& daemon, std::string_view host, bool first) {
  if (first || !daemon.is_object()) {
    return daemon.is_object() ? daemon : Json::object();
  }
  const Json& own = json_at(daemon, {"hosts", host});
  Json view = own.is_object() ? own : Json::object();
  for (const std::string_view key : k_process_keys) {
    if (const auto it = daemon.find(std::string(key)); it != daemon.end()) {
      view[std::string(key)] = *it;
    }
  }
  return view;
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

void status_set(DaemonState& state, std::string_view key, Json value) {
  state.status[std::string(key)] = std::move(value);
}

void status_write(const DaemonState& state) {
  if (state.board) {
    state.board->write(state.host, state.status);
    return;
  }
  (void)write_json_atomic(daemon_status_path(), state.status);
}

} // namespace vantle
