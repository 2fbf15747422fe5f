#include "github/pr_summary.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "github/answer_limits.h"
#include "util/text.h"

namespace vantle {
namespace {

std::string text_or_empty(const Json& value) { return json_text(value).value_or(std::string()); }

// An Actions suite that has not completed, unless a schedule started it.
// Suites of other apps have no workflow run and never count.
bool pending_suite(const Json& suite) {
  if (suite.is_null()) {
    return false;
  }
  const Json& status = json_at(suite, {"status"});
  if (status.is_string() && status.get_ref<const std::string&>() == "COMPLETED") {
    return false;
  }
  const Json& event = json_at(suite, {"workflowRun", "event"});
  return event.is_string() && event.get_ref<const std::string&>() != "schedule";
}

bool work_outstanding(const Json& suites) {
  if (truthy(json_at(suites, {"pageInfo", "hasNextPage"}))) {
    return true;
  }
  const Json& nodes = json_at(suites, {"nodes"});
  return nodes.is_array() && std::any_of(nodes.begin(), nodes.end(), pending_suite);
}

// GitHub's rollup, except that a green (or missing) rollup is "PENDING"
// while Actions suites of the head are still running.
std::optional<std::string> checks_of(const Json& commit) {
  const Json& rollup = json_at(commit, {"statusCheckRollup", "state"});
  if (rollup.is_string() && rollup.get_ref<const std::string&>() != "SUCCESS") {
    return capped_text(rollup, k_word_cap); // the empty text stays empty
  }
  if (work_outstanding(json_at(commit, {"checkSuites"}))) {
    return "PENDING";
  }
  if (rollup.is_string()) {
    return "SUCCESS";
  }
  return std::nullopt;
}

// An approving review of the current head, submitted after its commit.
bool approves_head(const Json& review, const std::string& head_oid, const std::string& committed) {
  if (review.is_null() || json_at(review, {"state"}) != "APPROVED") {
    return false;
  }
  const Json& oid = json_at(review, {"commit", "oid"});
  if (!oid.is_string() || oid.get_ref<const std::string&>() != head_oid) {
    return false;
  }
  return text_or_empty(json_at(review, {"submittedAt"})) >= committed;
}

// A member of a review as its text shows it, cut to `cap` scalar values.
std::string render(const Json& value, std::size_t cap) {
  if (value.is_string()) {
    return capped(value.get_ref<const std::string&>(), cap);
  }
  if (value.is_null()) {
    return "None";
  }
  return capped(to_compact(value), cap);
}

std::vector<std::string> reviews_of(const Json& nodes) {
  std::vector<std::string> reviews;
  if (!nodes.is_array()) {
    return reviews;
  }
  for (const Json& review : nodes) {
    if (review.is_null()) {
      continue;
    }
    const Json& author = json_at(review, {"author"});
    const std::string login =
        author.is_object() && author.contains("login") ? render(author["login"], k_name_cap) : std::string("?");
    reviews.push_back(fmt::format("{}:{}@{}", login, render(json_at(review, {"state"}), k_word_cap),
                                  render(json_at(review, {"submittedAt"}), k_word_cap)));
  }
  std::stable_sort(reviews.begin(), reviews.end());
  return reviews;
}

std::optional<std::int64_t> int_or_absent(const Json& value) {
  if (value.is_number_integer()) {
    return value.is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                            value.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()))
                                      : value.get<std::int64_t>();
  }
  return std::nullopt;
}

// The PR's entry in the merge queue, when GitHub says it is queued (a
// server without the fields says nothing).
std::optional<MergeQueueEntry> queue_entry_of(const Json& node) {
  const Json& entry = json_at(node, {"mergeQueueEntry"});
  if (!entry.is_object() && !truthy(json_at(node, {"isInMergeQueue"}))) {
    return std::nullopt;
  }
  MergeQueueEntry out;
  out.state = capped_text(json_at(entry, {"state"}), k_word_cap);
  out.position = int_or_absent(json_at(entry, {"position"}));
  out.estimated = int_or_absent(json_at(entry, {"estimatedTimeToMerge"}));
  out.enqueued_at = capped_text(json_at(entry, {"enqueuedAt"}), k_word_cap);
  return out;
}

} // namespace

Summary summarize_pr(const PrNode& node) {
  const Json& commit = json_at(node, {"commits", "nodes", "0", "commit"});
  const std::string head_oid = text_or_empty(json_at(node, {"headRefOid"}));
  const std::string committed = text_or_empty(json_at(commit, {"committedDate"}));
  const Json& latest = json_at(node, {"latestReviews", "nodes"});

  Summary s;
  s.state = capped_text(json_at(node, {"state"}), k_word_cap);
  s.draft = truthy(json_at(node, {"isDraft"}));
  s.checks = checks_of(commit);
  s.review = capped_text(json_at(node, {"reviewDecision"}), k_word_cap);
  s.approved_head = latest.is_array() && std::any_of(latest.begin(), latest.end(), [&](const Json& review) {
                      return approves_head(review, head_oid, committed);
                    });
  s.mergeable = capped_text(json_at(node, {"mergeable"}), k_word_cap);
  s.merge_state = capped_text(json_at(node, {"mergeStateStatus"}), k_word_cap);
  s.head = std::string(first_scalars(head_oid, 10));
  s.base = capped_text(json_at(node, {"baseRefName"}), k_name_cap);
  s.reviews = reviews_of(latest);
  s.title = capped_text(json_at(node, {"title"}), k_name_cap);
  s.url = capped_text(json_at(node, {"url"}), k_url_cap);
  s.merge_queue = queue_entry_of(node);
  return s;
}

} // namespace vantle
