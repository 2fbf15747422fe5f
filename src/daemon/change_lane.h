// Change checks: while somebody waits on PRs or commits, the daemon asks
// GitHub's REST API every `change_check_interval` seconds, with the ETag of
// the last answer, whether what the waits depend on changed. A 304 costs
// nothing; only an item whose answer changed is read at once, through the
// fast lane's read (the poll's merges). Items of a host that sends no ETag
// stay with the fast lane's blind reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "daemon/fast_lane.h"
#include "daemon/state.h"

namespace vantle {

// GitHub's secondary limit for REST is 900 points a minute (a GET is one);
// the change checks stay within this share of it.
inline constexpr std::int64_t k_check_points_per_minute = 900;
inline constexpr std::int64_t k_check_share_percent = 50;

// Seconds between two rounds of `checks` change checks: the setting, or
// longer so that they stay within the share of the secondary limit.
std::int64_t change_check_interval(std::int64_t setting, std::uint64_t checks);

// When (monotonic) the next round is due; infinity while the checks are off.
double change_lane_due(const DaemonState& state);

// Whether the change checks vouch for an awaited item (its every check
// came with an ETag in the last round): the fast lane leaves it alone.
bool change_lane_covers(const DaemonState& state, const std::string& key);

// A poll may take the change checks' word for a read of an awaited PR
// whose record was read at `read_at` (or vouched for then): at most this
// many polls in a row, so that what no check shows (a review decision
// under a changed branch rule) is read at least every few minutes.
inline constexpr int k_max_vouched_polls = 4;

// The time (wall clock) at which GitHub last answered that nothing the
// PR's checks see changed since the answer behind its record: when that
// answer came at or before `read_at`, the round after it, no earlier than
// `since`, and fewer than k_max_vouched_polls polls in a row have used it.
std::optional<double> change_lane_vouches(const DaemonState& state, const std::string& ref, double read_at,
                                          double since);

// Notes a poll's use of change_lane_vouches for `ref`, or a real read
// (which starts the count again).
void note_vouched_poll(DaemonState& state, const std::string& ref, bool vouched);

// Runs a round of change checks when one is due, then reads the items whose
// answers changed (within the fast lane's budget; the rest wait for a later
// tick). A rate-limited check pauses the checks alone (their items go back
// to the fast lane meanwhile); a rate-limited read pauses the daemon as the
// fast lane's does, and its seconds are returned.
std::optional<std::int64_t> change_lane_tick(DaemonState& state, Clock& clock, const FastLaneRead& read,
                                             const LogSink& log);

} // namespace vantle
