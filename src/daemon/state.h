// What the daemon keeps between polls and what one poll hands back.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "daemon/change_lane_state.h"
#include "github/api_error.h"
#include "github/client.h"
#include "refs/resolver.h"
#include "store/config.h"
#include "store/daemon_status.h"
#include "store/ref_types.h"
#include "util/io.h"
#include "util/json.h"

namespace vantle {

// What the fast lane keeps between its reads. Its times are on the
// monotonic clock, but for `last_read` (Unix seconds, shown by `status`).
struct FastLaneState {
  double next = 0;                                       // when the next read is due
  double delay = 0;                                      // the back-off after failed reads; 0 while they succeed
  std::deque<std::pair<double, std::uint64_t>> requests; // (time, requests) of the last hour
  std::uint64_t items = 0;                               // awaited items at the last look
  std::int64_t interval = 0;                             // the interval in force
  std::optional<std::int64_t> last_read;
  std::optional<std::string> last_error;
};

// daemon.json of a daemon that polls several hosts, each in its own loop:
// the first host's status at the top level, as with one host, and each
// other host's status under "hosts" by its name. Safe from several threads.
class StatusBoard {
public:
  // The hosts in configuration order; each other host's keys that
  // daemon.json holds now are kept until its loop writes its own (so that
  // a restart loses none of them).
  explicit StatusBoard(const std::vector<std::string>& hosts);

  // Takes the host's status and rewrites daemon.json; a failure is ignored.
  void write(const std::string& host, const DaemonStatus& status);

private:
  std::mutex m_mutex;
  std::string m_first;
  DaemonStatus m_top;
  std::map<std::string, DaemonStatus> m_hosts;
};

struct DaemonState {
  std::optional<std::set<PrRef>> known_open; // built by the first poll
  Config config;
  std::optional<std::string> token;
  // The host whose PRs and commits the polls read (a name as configured),
  // and its client. Items of other hosts are left alone.
  std::string host = "github.com";
  std::unique_ptr<GitHubClient> client;
  // Parses the watch keys and record refs of every configured host.
  RefResolver resolver = daemon_resolver();
  std::unordered_set<PrRef, PrRefHash> discovered;
  std::map<std::string, double> retry; // commit ref text -> not before
  // On the monotonic clock, so that setting the clock neither stops nor
  // hurries discovery, the token's renewal or housekeeping; none yet at first.
  std::optional<double> last_discovery;
  std::optional<double> token_obtained;
  std::optional<double> last_housekeeping;
  // The last ask for a token failed and none is held: between polls the
  // loop asks gh again (token_retry.h). When it last asked (monotonic), and
  // the nudge file's modification time then.
  bool token_missing = false;
  std::optional<double> token_asked;
  std::optional<double> token_nudge_seen;
  DaemonStatus status; // the in-memory copy of daemon.json (this host's keys)
  // Secondary rate limits met since the last successful poll: each doubles
  // the pause that follows it.
  std::uint32_t secondary_limits = 0;
  FastLaneState fast_lane;
  ChangeLaneState change_lane;
  // Set when the daemon polls several hosts: daemon.json is then written
  // through it.
  std::shared_ptr<StatusBoard> board;
};

// A PR or commit GitHub refused to answer for, and its words.
struct RefusedItem {
  std::string ref; // "acme/web#14" or "acme/web@3f2a9c1"
  std::string reason;

  bool operator==(const RefusedItem&) const = default;
};

struct PollOutcome {
  RateLimit rate;
  std::uint64_t prs_read = 0;
  std::uint64_t commits_read = 0;
  std::uint64_t changed = 0;
  // Items whose previous state is kept: not returned by GitHub in this poll,
  // or refused by it and not asked again yet.
  std::uint64_t skipped = 0;
  // The refused ones among them, PRs first.
  std::vector<RefusedItem> refused = {};
};

using PollResult = Result<PollOutcome, PollError>;

// One poll of GitHub: the PR poll, which runs the commit poll at its end.
using PollFunction = std::function<PollResult(DaemonState& state)>;

// The PR or commit a watch key or record ref names when it is on the
// state's host; nothing for another host's item or a text that is none.
std::optional<PrRef> own_pr(const DaemonState& state, std::string_view text);
std::optional<CommitRef> own_commit(const DaemonState& state, std::string_view text);

// Writes the status to daemon.json (through the board when there is
// one); a failure is ignored (the next write carries everything).
void status_write(const DaemonState& state);

} // namespace vantle
