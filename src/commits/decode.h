// From GitHub's answer for one commit to its facts and checks verdict.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "github/checks.h"
#include "github/client.h"
#include "store/commit_record.h"

namespace vantle {

struct CommitVerdict {
  std::string checks; // "SUCCESS", "FAILURE" or "PENDING"
  std::vector<std::string> failing;
};

// The facts of a commit node, or nothing when GitHub does not know the sha.
std::optional<CommitSummary> decode_commit(const CommitNode& node);

// The verdict over the runs and statuses whose lower-cased name contains the
// lower-cased filter; nothing when no check matches.
std::optional<CommitVerdict> summarize_commit(const CommitSummary& facts, std::optional<std::string_view> filter);

// The digits after "/actions/runs/" in the URL, or nothing.
std::optional<std::string> run_id_from_url(const std::optional<std::string>& url);

} // namespace vantle
