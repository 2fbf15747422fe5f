// What every wait shares about its conditions: how --until is split, and
// what examining a condition on one record can decide.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// The --until text split at every comma, each piece trimmed of white space;
// empty pieces stay (and are unknown conditions).
std::vector<std::string> split_conditions(std::string_view until);

enum class Decision { undecided, holds, unreachable };

// One condition examined on one record.
struct ConditionOutcome {
  Decision decision = Decision::undecided;
  std::string reason; // why it is unreachable, when there is more to say than the record's line

  bool operator==(const ConditionOutcome&) const = default;
};

// The conditions examined in the order written: the first that holds or is
// unreachable decides; undecided (and no condition) when none does.
struct Verdict {
  Decision decision = Decision::undecided;
  std::string condition; // the condition that decided
  std::string reason;    // its reason when it is unreachable

  bool operator==(const Verdict&) const = default;
};

} // namespace vantle
