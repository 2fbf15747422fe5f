// The aliased GraphQL documents and the worker pool that sends them in
// batches: shared by the PR and commit reads.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "github/api_error.h"
#include "github/transport.h"
#include "util/json.h"

namespace vantle {

// The text as a JSON string literal (quoted, JSON-escaped), as it is written
// into a query.
std::string json_literal(std::string_view text);

// "query { rateLimit { cost remaining resetAt }", a line feed, the parts
// joined by line feeds, a line feed and "}".
std::string alias_document(const std::vector<std::string>& parts);

// How the items of one batched read are asked for and found in the answer.
struct BatchPlan {
  std::size_t batch_size = 1;
  // Every item's alias is the prefix and its index within its batch ("p0").
  std::string alias_prefix;
  // The member of the alias that is kept ("pullRequest"); empty keeps the
  // alias's value itself.
  std::string member;
  // The alias part of the item at `position` of the input, given its index
  // within the batch.
  std::function<std::string(std::size_t position, std::size_t index)> part;
};

// Sends one document and returns the answer's data with its alias errors.
using BatchSender = std::function<ApiResult<GraphqlAnswer>(const std::string& document)>;

// An alias error that should clear by itself: one without a type, or whose
// words say time-out ("Something went wrong ... timeout"). The item is read
// again next time; its record stays as it is.
bool is_transient_alias_error(const GraphqlError& error);

// The error GitHub withheld an item with: the first of its alias's errors
// whose type is not "NOT_FOUND" and that is not transient (an access
// refusal). Such an item's value is missing or partial, whatever it holds.
std::optional<GraphqlError> refusal_of(const std::vector<GraphqlError>& errors);

// True when one of the alias's errors is transient: the item's value is
// partial, and the item is left out of this read unless it is refused.
bool says_transient(const std::vector<GraphqlError>& errors);

// True when one of the alias's errors is typed "NOT_FOUND".
bool says_not_found(const std::vector<GraphqlError>& errors);

struct BatchAnswers {
  // (input position, kept value or null), in ascending position; an item
  // whose single-item batch kept failing transiently is left out, and so is
  // one GitHub refused.
  std::vector<std::pair<std::size_t, Json>> values;
  // (input position, refusal) of the items GitHub refused, ascending.
  std::vector<std::pair<std::size_t, GraphqlError>> refused;
  // Positions whose null value came with GitHub's NOT_FOUND error: the item
  // does not exist (a null alone may also be a partly failed answer).
  std::set<std::size_t> not_found;
  Json rate; // the last non-empty "rateLimit" answered, or null
};

// Reads `count` items in batches of plan.batch_size with up to four requests
// in flight (the calling thread and at most three threads, all ended before
// it returns). A transiently failing batch is split in two and retried while
// fewer than five transient failures happened in a row. A document GitHub
// rejects as a whole (ApiError::document) is halved until the item it fails
// for is alone, at most 32 extra requests a call; that item is then refused
// with GitHub's words (a time-out only when GitHub answered other batches of
// the call; otherwise the item is left out). Any other failure fails the call
// with the last error recorded, and so does a rejected document that could
// not be narrowed down when nothing of the call was answered. An exception thrown by a
// worker stops the others and is rethrown here once every thread has ended.
ApiResult<BatchAnswers> run_batches(std::size_t count, const BatchPlan& plan, const BatchSender& send);

} // namespace vantle
