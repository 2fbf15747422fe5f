#include "github/suite_pages.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "github/batch.h"
#include "github/checks.h"

namespace vantle {
namespace {

constexpr std::size_t k_suite_page = 100;
// Commits asked for in one request: 100 suites each keeps a request well
// inside GitHub's node limit.
constexpr std::size_t k_commits_per_request = 10;

// The same fields as the commit batch read, so that the suites read here
// decode exactly like the first 50.
constexpr std::string_view k_suite_fields =
    "pageInfo { hasNextPage endCursor } nodes { app { slug } status conclusion checkRuns(first: 0) { totalCount }\n"
    "      workflowRun { event url workflow { name } } }";

// One commit's reading, page by page, after the suites the batch answered.
struct Reading {
  SuiteGap* gap;
  Json nodes = Json::array();
  bool done = false;
  bool more = false;                        // GitHub has suites past the last one read
  bool unread = false;                      // the suites could not be read
  std::optional<GraphqlError> refusal = {}; // GitHub refused them
};

// Sets where the next page starts, or ends the reading: all read, the cap
// reached, or more to read but no cursor to ask for it with.
void next_page(Reading& reading, const Json& cursor) {
  if (!reading.more || reading.nodes.size() >= k_max_check_suites) {
    reading.done = true;
  } else if (!cursor.is_string()) {
    reading.done = reading.unread = true;
  } else {
    reading.gap->cursor = cursor;
    reading.gap->first = std::min(k_suite_page, k_max_check_suites - reading.nodes.size());
  }
}

// Takes one page of a commit's suites from the answer.
void take_page(Reading& reading, const Json& page) {
  if (!page.is_object()) {
    reading.done = reading.unread = true; // the commit is gone, or GitHub refused it
    return;
  }
  if (const Json& nodes = json_at(page, {"nodes"}); nodes.is_array()) {
    for (const Json& node : nodes) {
      if (reading.nodes.size() < k_max_check_suites) {
        reading.nodes.push_back(node);
      }
    }
  }
  reading.more = truthy(json_at(page, {"pageInfo", "hasNextPage"}));
  next_page(reading, json_at(page, {"pageInfo", "endCursor"}));
}

std::vector<Reading*> next_group(std::vector<Reading>& readings) {
  std::vector<Reading*> group;
  for (Reading& reading : readings) {
    if (!reading.done && group.size() < k_commits_per_request) {
      group.push_back(&reading);
    }
  }
  return group;
}

// Sends one page request for the group; false when GitHub refused it for a
// rate limit (the error is kept in `error`).
bool read_page(const std::vector<Reading*>& group, const SuiteSender& send, SuiteReads& reads,
               std::optional<ApiError>& error) {
  std::vector<const SuiteGap*> gaps;
  Json variables = Json::object();
  for (std::size_t i = 0; i < group.size(); ++i) {
    gaps.push_back(group[i]->gap);
    variables["after" + std::to_string(i)] = group[i]->gap->cursor;
  }
  ApiResult<GraphqlAnswer> answer = send(suite_page_document(gaps), variables);
  if (!answer) {
    if (answer.error().rate_limited) {
      error = std::move(answer).error();
      return false;
    }
    for (Reading* reading : group) {
      reading->done = reading->unread = true;
    }
    return true;
  }
  const Json& data = answer->data;
  if (const Json& rate = json_at(data, {"rateLimit"}); truthy(rate)) {
    reads.rate = rate;
  }
  for (std::size_t i = 0; i < group.size(); ++i) {
    const std::string alias = fmt::format("s{}", i);
    if (const auto errors = answer->alias_errors.find(alias); errors != answer->alias_errors.end()) {
      if (std::optional<GraphqlError> refusal = refusal_of(errors->second)) {
        group[i]->done = true;
        group[i]->refusal = std::move(refusal);
        continue;
      }
    }
    take_page(*group[i], json_at(data, {alias, "object", "checkSuites"}));
  }
  return true;
}

} // namespace

Json* json_at_mutable(Json& value, std::initializer_list<std::string_view> path) {
  Json* at = &value;
  for (const std::string_view step : path) {
    if (at->is_object()) {
      auto it = at->find(step);
      if (it == at->end()) {
        return nullptr;
      }
      at = &*it;
    } else if (at->is_array()) {
      std::size_t index = 0;
      const auto [end, ec] = std::from_chars(step.data(), step.data() + step.size(), index);
      if (ec != std::errc() || end != step.data() + step.size() || step.empty() || index >= at->size()) {
        return nullptr;
      }
      at = &(*at)[index];
    } else {
      return nullptr;
    }
  }
  return at;
}

std::optional<SuiteGap> suite_gap(Json& commit, std::size_t position, const std::string& owner,
                                  const std::string& name) {
  Json* suites = json_at_mutable(commit, {"checkSuites"});
  const Json& oid = json_at(commit, {"oid"});
  if (suites == nullptr || !truthy(json_at(*suites, {"pageInfo", "hasNextPage"})) || !oid.is_string() ||
      oid.get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return SuiteGap{position, owner, name, oid.get<std::string>(), suites, json_at(*suites, {"pageInfo", "endCursor"})};
}

ApiResult<bool> complete_check_suites(BatchAnswers& answers, const std::function<Json*(Json& value)>& commit_of,
                                      const std::function<std::pair<std::string, std::string>(std::size_t)>& repo_of,
                                      const SuiteSender& send) {
  std::vector<SuiteGap> gaps;
  for (auto& [position, value] : answers.values) {
    Json* commit = commit_of(value);
    if (commit == nullptr) {
      continue;
    }
    const auto [owner, name] = repo_of(position);
    if (std::optional<SuiteGap> gap = suite_gap(*commit, position, owner, name)) {
      gaps.push_back(std::move(*gap));
    }
  }
  if (gaps.empty()) {
    return true;
  }
  ApiResult<SuiteReads> reads = read_remaining_suites(gaps, send);
  if (!reads) {
    return fail(std::move(reads).error());
  }
  if (truthy(reads->rate)) {
    answers.rate = std::move(reads->rate);
  }
  std::erase_if(answers.values, [&](const auto& entry) {
    return reads->unread.contains(entry.first) || reads->refused.contains(entry.first);
  });
  if (!reads->refused.empty()) {
    answers.refused.insert(answers.refused.end(), reads->refused.begin(), reads->refused.end());
    std::sort(answers.refused.begin(), answers.refused.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  return true;
}

std::string suite_page_document(const std::vector<const SuiteGap*>& gaps) {
  std::vector<std::string> variables;
  std::string parts;
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    variables.push_back(fmt::format("$after{}: String", i));
    parts += fmt::format("\ns{}: repository(owner: {}, name: {}) {{ object(expression: {}) {{ ... on Commit {{\n"
                         "    checkSuites(first: {}, after: $after{}) {{ {} }} }} }} }}",
                         i, json_literal(gaps[i]->owner), json_literal(gaps[i]->name), json_literal(gaps[i]->oid),
                         gaps[i]->first, i, k_suite_fields);
  }
  return fmt::format("query({}) {{ rateLimit {{ cost remaining resetAt }}{}\n}}", fmt::join(variables, ", "), parts);
}

ApiResult<SuiteReads> read_remaining_suites(std::vector<SuiteGap>& gaps, const SuiteSender& send) {
  SuiteReads reads;
  std::vector<Reading> readings;
  readings.reserve(gaps.size());
  for (SuiteGap& gap : gaps) {
    Reading reading{&gap};
    if (const Json& nodes = json_at(*gap.suites, {"nodes"}); nodes.is_array()) {
      reading.nodes = nodes;
    }
    reading.more = true;
    next_page(reading, gap.cursor);
    if (reading.unread && gap.cursor.is_null()) {
      // An answer without a cursor: read from the first suite.
      reading.done = reading.unread = false;
      reading.nodes = Json::array();
    }
    readings.push_back(std::move(reading));
  }
  std::optional<ApiError> error;
  for (std::vector<Reading*> group = next_group(readings); !group.empty(); group = next_group(readings)) {
    if (!read_page(group, send, reads, error)) {
      return fail(std::move(*error));
    }
  }
  for (const Reading& reading : readings) {
    if (reading.refusal) {
      reads.refused.emplace(reading.gap->position, *reading.refusal);
      continue;
    }
    if (reading.unread) {
      reads.unread.insert(reading.gap->position);
      continue;
    }
    *reading.gap->suites = Json{{"pageInfo", {{"hasNextPage", reading.more}}}, {"nodes", reading.nodes}};
  }
  return reads;
}

} // namespace vantle
