// What the daemon keeps between polls and what one poll hands back.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "github/api_error.h"
#include "github/client.h"
#include "store/config.h"
#include "store/ref_types.h"
#include "util/io.h"
#include "util/json.h"

namespace vantle {

// What the fast lane keeps between its reads.
struct FastLaneState {
  double next = 0;                                       // when the next read is due
  double delay = 0;                                      // the back-off after failed reads; 0 while they succeed
  std::deque<std::pair<double, std::uint64_t>> requests; // (time, requests) of the last hour
  std::uint64_t items = 0;                               // awaited items at the last look
  std::int64_t interval = 0;                             // the interval in force
  std::optional<std::int64_t> last_read;
  std::optional<std::string> last_error;
};

struct DaemonState {
  std::optional<std::set<PrRef>> known_open; // built by the first poll
  Config config;
  std::optional<std::string> token;
  std::unique_ptr<GitHubClient> client;
  std::unordered_set<PrRef, PrRefHash> discovered;
  std::map<std::string, double> retry; // commit ref text -> not before
  double last_discovery = 0;
  double token_obtained = 0;
  double last_housekeeping = 0;
  Json status = Json::object(); // the in-memory copy of daemon.json
  FastLaneState fast_lane;
};

struct PollOutcome {
  RateLimit rate;
  std::uint64_t prs_read = 0;
  std::uint64_t commits_read = 0;
  std::uint64_t changed = 0;
  std::uint64_t skipped = 0;
};

using PollResult = Result<PollOutcome, PollError>;

// One poll of GitHub: the PR poll, which runs the commit poll at its end.
using PollFunction = std::function<PollResult(DaemonState& state)>;

// Inserts or replaces one key of the status map.
void status_set(DaemonState& state, std::string_view key, Json value);

// Writes the status map to daemon.json; a failure is ignored (the next write
// carries everything).
void status_write(const DaemonState& state);

} // namespace vantle
