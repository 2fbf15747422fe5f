// The steps every item poll walks, for PRs and commits alike: the selected
// items are read in one call, each answer goes to the item that asked for
// it (merged with its event, or recorded missing), GitHub's refusals are
// kept with the items, and the kind finishes. Each kind of item fills in
// its own steps; selection comes before (each kind's own rules) and watch
// expiry after (daemon/watch_expiry.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "github/api_error.h"
#include "github/client.h"
#include "store/record_fields.h"

namespace vantle {

// What one read brought besides the records: GitHub's rate limit and how
// many of the selected items its answer held (the rest keep their records).
struct ItemRead {
  RateLimit rate;
  std::size_t answered = 0;
};

// A kind of item (PRs, commits) gives read_items:
//   Candidate                 a selected item: its `ref` and its `record`
//                             (an optional) when it has one
//   Key                       how its refusals are listed, in Key order
//   Fetch                     GitHub's answer: `rate` and `refused`
//   fetch(refs)               one read of every selected ref
//   answers(fetch)            the (ref, node) pairs of the answer
//   matched(selected, answered, fetch)
//                             the answered candidates, before any write
//   take(candidate, node, fetch)
//                             one answer: merged into its record (with its
//                             event), recorded missing, or the record kept
//   blank(ref, cycle)         the record of a refusal alone
//   write(ref, record)        writes a record (a Status)
//   key(candidate)            its Key
//   finish()                  what comes after every answer and refusal
template <class Kind> using RefusedItems = std::map<typename Kind::Key, std::string>;

// Keeps GitHub's reason with the item: its record as it was with the
// refusal added, or a record of the refusal alone. No event: nothing about
// the item changed that we know of.
template <class Kind>
Result<void, PollError> write_refusal(Kind& kind, const typename Kind::Candidate& candidate, const GraphqlError& error,
                                      std::int64_t cycle) {
  auto record = candidate.record ? *candidate.record : kind.blank(candidate.ref, cycle);
  record.refused = Refusal::of(error.reason(), cycle);
  if (Status written = kind.write(candidate.ref, record); !written) {
    return fail(PollError::os(written.error()));
  }
  return {};
}

// Reads the selected items (not empty) in one call and hands each answer to
// its candidate, in answer order; anything not asked for, or answered twice,
// is ignored. Every refused item then keeps GitHub's reason and joins
// `refused`. A failed read changes nothing; a failed write stops the read,
// and what was written stays written.
template <class Kind>
Result<ItemRead, PollError> read_items(Kind& kind, const std::vector<typename Kind::Candidate>& selected,
                                       std::int64_t cycle, RefusedItems<Kind>& refused) {
  using Candidate = typename Kind::Candidate;
  using Ref = decltype(Candidate::ref);
  std::vector<Ref> refs;
  refs.reserve(selected.size());
  std::map<Ref, const Candidate*> by_ref;
  for (const Candidate& candidate : selected) {
    refs.push_back(candidate.ref);
    by_ref.emplace(candidate.ref, &candidate);
  }
  auto fetched = kind.fetch(refs);
  if (!fetched) {
    return fail(PollError::github(fetched.error()));
  }

  std::vector<std::pair<const Candidate*, const typename Kind::Node*>> answered;
  std::set<Ref> seen;
  for (const auto& [ref, node] : kind.answers(*fetched)) {
    if (const auto it = by_ref.find(ref); it != by_ref.end() && seen.insert(ref).second) {
      answered.emplace_back(it->second, &node);
    }
  }
  kind.matched(selected, answered, *fetched);
  for (const auto& [candidate, node] : answered) {
    if (auto taken = kind.take(*candidate, *node, *fetched); !taken) {
      return fail(taken.error());
    }
  }

  for (const auto& [ref, error] : fetched->refused) {
    const auto it = by_ref.find(ref);
    if (it == by_ref.end()) {
      continue;
    }
    if (auto written = write_refusal(kind, *it->second, error, cycle); !written) {
      return fail(written.error());
    }
    refused.emplace(kind.key(*it->second), Refusal::of(error.reason(), cycle).message);
  }
  if (auto finished = kind.finish(); !finished) {
    return fail(finished.error());
  }
  return ItemRead{fetched->rate, answered.size()};
}

} // namespace vantle
