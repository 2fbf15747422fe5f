// Which PRs (and commits) a poll or a fast-lane read asks GitHub about.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commits/poll.h"
#include "daemon/state.h"
#include "store/pr_record.h"
#include "store/watch_list.h"

namespace vantle {

class HeldRecords;

// A PR selected for reading, with its record when it has one.
struct PrCandidate {
  PrRef ref;
  std::optional<PrRecord> record;
};

// The PRs GitHub refused, in PrRef order, with its words: those refused in
// this poll and those still refused from an earlier one.
using PrRefusals = std::map<PrRef, std::string>;

// The PR a watch key or record ref names on any configured host.
std::optional<PrRef> parse_daemon_ref(const RefResolver& resolver, std::string_view text);

// The commits of the watch list the state's host reads.
CommitScope commit_scope(const DaemonState& state);

// The open PRs of the state's host, read from the records on first use and
// kept up to date by the merges.
std::set<PrRef>& known_open_prs(DaemonState& state);

// Every discovered, watched or known open PR that needs reading now, in
// PrRef order. A refused PR is asked again every 300 s or when somebody
// asked since the refusal; any other is read every poll until it is settled
// (closed, or missing), then every 600 s (300 s when missing) or when asked
// after its last read. The refused ones not read now are noted in
// `standing`.
// Every record loaded, and every one found missing, is noted in `held` when
// given.
//
// With `vouched`, an open PR somebody waits on whose change checks found
// nothing changed since its record was read, within the last `interval`
// seconds, is not selected but goes there with the time GitHub said so
// (see change_lane_vouches): unless somebody asked about it since its
// record, it is in the merge queue (whose position no check sees), or its
// failure details are still to be read.
struct VouchedPr {
  PrRef ref;
  PrRecord record;
  double at = 0;
};
std::vector<PrCandidate> select_prs(DaemonState& state, const WatchMap& watch, double cycle, PrRefusals& standing,
                                    HeldRecords* held = nullptr, std::vector<VouchedPr>* vouched = nullptr);

// The awaited PRs (watch keys) of the state's host whose record is missing
// or at least `min_age` seconds old, in PrRef order.
std::vector<PrCandidate> select_awaited_prs(const DaemonState& state, const std::set<std::string>& awaited,
                                            double cycle, double min_age);

} // namespace vantle
