// The pullRequest node GitHub answers for a PR, as the e2e tests hand it to
// the fake GitHub: one commit with a status rollup, no reviews.
#pragma once

#include <string>

#include "util/json.h"

namespace vantle::test {

struct PrNode {
  int number = 12;
  std::string state = "OPEN";
  std::string rollup = "SUCCESS";
  std::string title = "Add the thing";
  std::string head = "3f2a9c1b0d5e6f7081920a1b2c3d4e5f60718293";
  std::string merge_state = "CLEAN";
  Json review_decision = nullptr;
};

// The node of acme/web#{number}, its url included.
Json pr_node(const PrNode& pr);

} // namespace vantle::test
