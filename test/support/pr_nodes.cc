#include "support/pr_nodes.h"

namespace vantle::test {

Json pr_node(const PrNode& pr) {
  const Json commit = {{"committedDate", "2024-05-01T10:00:00Z"}, {"statusCheckRollup", {{"state", pr.rollup}}}};
  return {{"state", pr.state},
          {"isDraft", false},
          {"title", pr.title},
          {"url", "https://github.com/acme/web/pull/" + std::to_string(pr.number)},
          {"headRefOid", pr.head},
          {"baseRefName", "main"},
          {"mergeable", "MERGEABLE"},
          {"mergeStateStatus", pr.merge_state},
          {"reviewDecision", pr.review_decision},
          {"commits", {{"nodes", Json::array({Json{{"commit", commit}}})}}},
          {"latestReviews", {{"nodes", Json::array()}}}};
}

} // namespace vantle::test
