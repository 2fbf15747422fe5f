// The check suites past the first page of a batch answer. The batch reads
// ask for the first 50 suites of each commit; a commit with more is read
// again, 100 suites a page, so that its checks can be judged on all of them.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "github/api_error.h"
#include "github/batch.h"
#include "util/json.h"

namespace vantle {

// A commit of a batch answer whose check suites go on past the page read.
struct SuiteGap {
  std::size_t position = 0; // of the item in the batch read's input
  std::string owner;
  std::string name;
  std::string oid;
  Json* suites = nullptr; // the commit's "checkSuites" in the answer, replaced in place
  // Where the next page starts: the answer's "pageInfo" → "endCursor" (null:
  // from the first suite), and how many suites it asks for.
  Json cursor = nullptr;
  std::size_t first = 100;
};

// The value at `path` inside `value` (members by name, array elements by a
// decimal index), to be changed in place; null when a step does not fit.
Json* json_at_mutable(Json& value, std::initializer_list<std::string_view> path);

// The gap of one commit object of an answer (a node's "object", or a PR's
// head "commit"): present when its "checkSuites" → "pageInfo" →
// "hasNextPage" is truthy and its "oid" is a non-empty string. The read goes
// on after the answer's "endCursor", keeping the suites already answered.
std::optional<SuiteGap> suite_gap(Json& commit, std::size_t position, const std::string& owner,
                                  const std::string& name);

// Sends one document with its variables and returns the answer's data with
// its alias errors.
using SuiteSender = std::function<ApiResult<GraphqlAnswer>(const std::string& document, const Json& variables)>;

struct SuiteReads {
  // Positions whose remaining suites could not be read: GitHub failed the
  // request or answered null for the commit. Their answers are not whole.
  std::set<std::size_t> unread;
  // Positions whose remaining suites GitHub refused, with its error (not in
  // `unread`).
  std::map<std::size_t, GraphqlError> refused;
  Json rate = nullptr; // the last non-empty "rateLimit" answered, or null
};

// Reads every check suite of each gap's commit after the page the batch
// answered, 100 a page and at most 500 in all, a few commits per request,
// and replaces the gap's "checkSuites" with
// {"pageInfo": {"hasNextPage": more than 500}, "nodes": the suites read}.
// Fails only when GitHub refuses a request for a rate limit.
ApiResult<SuiteReads> read_remaining_suites(std::vector<SuiteGap>& gaps, const SuiteSender& send);

// Completes the suites of every value of a batch answer whose commit has
// more than the page read: `commit_of` finds the commit object in a value (or
// gives null), `repo_of` names the repository of an input position. A value
// whose suites could not be read is removed from the answer (the read leaves
// that item out), and one whose suites GitHub refused moves to the answer's
// refused items; the answer's rate becomes the last one seen. Fails only on
// a rate limit.
ApiResult<bool> complete_check_suites(BatchAnswers& answers, const std::function<Json*(Json& value)>& commit_of,
                                      const std::function<std::pair<std::string, std::string>(std::size_t)>& repo_of,
                                      const SuiteSender& send);

// The document that asks for one page of suites of each commit (the gap's
// `first` suites), after the cursor in the variable "$after{i}" for alias
// "s{i}".
std::string suite_page_document(const std::vector<const SuiteGap*>& gaps);

} // namespace vantle
