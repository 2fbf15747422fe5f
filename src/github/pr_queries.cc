// The pull-request reads of the client: the batch read, the discovery search
// and the failing checks of each head commit.
#include "github/github_client.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "github/answer_limits.h"
#include "github/batch.h"
#include "github/checks.h"
#include "github/suite_pages.h"
#include "util/text.h"

namespace vantle {
namespace {

constexpr std::size_t k_pr_batch = 20;
// GraphQL's Int is 32-bit: a larger number makes GitHub reject the whole
// document, so no PR number outside 1..2^31-1 is ever sent.
constexpr std::uint64_t k_max_pr_number = 2147483647;
constexpr int k_search_pages = 10;

constexpr std::string_view k_pr_selection =
    "\n"
    "  number title url state isDraft mergeable mergeStateStatus reviewDecision\n"
    "  headRefName baseRefName headRefOid updatedAt mergedAt closedAt\n"
    "  author { login }\n"
    "  repository { nameWithOwner }\n"
    "  commits(last: 1) { nodes { commit { oid committedDate statusCheckRollup { state }\n"
    "    checkSuites(first: 50) { pageInfo { hasNextPage endCursor } nodes { status workflowRun { event } } } } } }\n"
    "  latestReviews(first: 10) { nodes { author { login } state submittedAt commit { oid } } }\n"
    "  comments { totalCount }\n";

// The merge queue fields, at the end of the PR selection; a server that
// does not know them gets the selection without this line.
constexpr std::string_view k_queue_line =
    "  isInMergeQueue mergeQueueEntry { state position estimatedTimeToMerge enqueuedAt }\n";

constexpr std::string_view k_failing_selection =
    "\n"
    "  commits(last: 1) { nodes { commit { statusCheckRollup { contexts(first: 60) { nodes {\n"
    "    __typename\n"
    "    ... on CheckRun { name status conclusion detailsUrl }\n"
    "    ... on StatusContext { context state targetUrl }\n"
    "  } } } } } }\n";

// The check details of a failing PR: every context with whether the PR's
// base requires it, and of each check run its title, summary, first three
// annotations and workflow run. A pending PR's (`k_required_selection`)
// asks only what the verdict needs. "{n}" is the PR's number.
constexpr std::string_view k_details_selection =
    "\n"
    "  commits(last: 1) {{ nodes {{ commit {{ statusCheckRollup {{ contexts(first: 60) {{ nodes {{\n"
    "    __typename\n"
    "    ... on CheckRun {{ name status conclusion detailsUrl isRequired(pullRequestNumber: {0}) title summary\n"
    "      annotations(first: 3) {{ nodes {{ message path location {{ start {{ line }} }} annotationLevel }} }}\n"
    "      checkSuite {{ workflowRun {{ databaseId }} }} }}\n"
    "    ... on StatusContext {{ context state targetUrl isRequired(pullRequestNumber: {0}) }}\n"
    "  }} }} }} }} }} }}\n";

constexpr std::string_view k_required_selection =
    "\n"
    "  commits(last: 1) {{ nodes {{ commit {{ statusCheckRollup {{ contexts(first: 60) {{ nodes {{\n"
    "    __typename\n"
    "    ... on CheckRun {{ name status conclusion isRequired(pullRequestNumber: {0}) }}\n"
    "    ... on StatusContext {{ context state isRequired(pullRequestNumber: {0}) }}\n"
    "  }} }} }} }} }} }}\n";

// The failing check runs of a PR whose details are kept.
constexpr std::size_t k_detailed_checks = 6;
constexpr std::size_t k_annotations_kept = 3;
constexpr std::size_t k_detail_cap = 200;

constexpr std::string_view k_search_query =
    "query($q: String!, $after: String) {\n"
    "          rateLimit { cost remaining resetAt }\n"
    "          search(query: $q, type: ISSUE, first: 100, after: $after) {\n"
    "            issueCount\n"
    "            pageInfo { hasNextPage endCursor }\n"
    "            nodes { ... on PullRequest { number repository { nameWithOwner } } }\n"
    "          }\n"
    "        }";

constexpr std::array<std::string_view, 2> k_failing_states = {"ERROR", "FAILURE"};

// "p{index}: repository(owner: "o", name: "n") { pullRequest(number: N) { <selection> } }"
std::string pr_part(const PrRef& ref, std::size_t index, std::string_view selection) {
  return fmt::format("p{}: repository(owner: {}, name: {}) {{ pullRequest(number: {}) {{ {} }} }}", index,
                     json_literal(ref.owner), json_literal(ref.name), ref.number, selection);
}

template <std::size_t N> bool is_one_of(const Json& value, const std::array<std::string_view, N>& words) {
  if (!value.is_string()) {
    return false;
  }
  const std::string& text = value.get_ref<const std::string&>();
  return std::find(words.begin(), words.end(), text) != words.end();
}

std::string name_or_empty(const Json& value) { return capped_text(value, k_name_cap).value_or(std::string()); }

// A failing check run or status context, or nothing for any other context.
std::optional<Failing> failing_of(const Json& context) {
  const Json& type = json_at(context, {"__typename"});
  const Json& conclusion = json_at(context, {"conclusion"});
  if (type == "CheckRun" && conclusion.is_string() && conclusion_failed(conclusion.get_ref<const std::string&>())) {
    return Failing{name_or_empty(json_at(context, {"name"})), capped_text(conclusion, k_word_cap),
                   capped_text(json_at(context, {"detailsUrl"}), k_url_cap)};
  }
  if (type == "StatusContext" && is_one_of(json_at(context, {"state"}), k_failing_states)) {
    return Failing{name_or_empty(json_at(context, {"context"})), capped_text(json_at(context, {"state"}), k_word_cap),
                   capped_text(json_at(context, {"targetUrl"}), k_url_cap)};
  }
  return std::nullopt;
}

std::vector<Failing> failing_of_pr(const Json& data, std::size_t index) {
  const std::string alias = fmt::format("p{}", index);
  const Json& contexts = json_at(
      data, {alias, "pullRequest", "commits", "nodes", "0", "commit", "statusCheckRollup", "contexts", "nodes"});
  std::vector<Failing> failing;
  if (contexts.is_array()) {
    for (const Json& context : contexts) {
      if (std::optional<Failing> entry = failing_of(context)) {
        failing.push_back(std::move(*entry));
      }
    }
  }
  return failing;
}

// A search node of a pull request: "owner/name" and a non-negative integer.
// Anything else (an issue's empty node, say) is no hit at all.
struct SearchHit {
  std::string name_with_owner;
  std::uint64_t number = 0;
};

std::optional<SearchHit> search_hit(const Json& node) {
  const Json& repo = json_at(node, {"repository", "nameWithOwner"});
  const Json& number = json_at(node, {"number"});
  if (!repo.is_string() || !number.is_number_integer()) {
    return std::nullopt;
  }
  if (!number.is_number_unsigned() && number.get<std::int64_t>() < 0) {
    return std::nullopt;
  }
  return SearchHit{repo.get<std::string>(), number.get<std::uint64_t>()};
}

// The hit as a reference when its names follow GitHub's rules: a name from
// the network becomes a file name and a query literal.
std::optional<PrRef> hit_ref(const SearchHit& hit) {
  const std::size_t slash = hit.name_with_owner.find('/');
  if (slash == std::string::npos) {
    return std::nullopt;
  }
  PrRef ref{hit.name_with_owner.substr(0, slash), hit.name_with_owner.substr(slash + 1), hit.number};
  if (!is_github_owner(ref.owner) || !is_github_repo_name(ref.name)) {
    return std::nullopt;
  }
  return ref;
}

const HttpHeaders& pr_headers() {
  static const HttpHeaders k_headers = {{"Accept", std::string(k_merge_info_preview)}};
  return k_headers;
}

// "path:line", the path alone, or "" when the annotation names neither.
std::string annotation_where(const Json& annotation) {
  std::string where = capped_text(json_at(annotation, {"path"}), k_detail_cap).value_or("");
  const Json& line = json_at(annotation, {"location", "start", "line"});
  if (line.is_number_integer()) {
    where += (where.empty() ? "line " : ":") + std::to_string(line.get<std::int64_t>());
  }
  return terminal_safe(where);
}

std::optional<std::string> safe_text(const Json& value, bool first_line_only) {
  if (!value.is_string()) {
    return std::nullopt;
  }
  std::string_view text = value.get_ref<const std::string&>();
  if (first_line_only) {
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    text = start == std::string_view::npos ? std::string_view() : text.substr(start);
    text = text.substr(0, text.find_first_of("\r\n"));
  }
  return single_line(text, k_detail_cap);
}

// Adds to a failing check run what the details query tells of it.
void add_details(Failing& failing, const Json& run) {
  failing.title = safe_text(json_at(run, {"title"}), true);
  failing.summary = safe_text(json_at(run, {"summary"}), true);
  if (const Json& nodes = json_at(run, {"annotations", "nodes"}); nodes.is_array()) {
    for (const Json& annotation : nodes) {
      if (failing.annotations.size() == k_annotations_kept) {
        break;
      }
      if (!annotation.is_object()) {
        continue;
      }
      failing.annotations.push_back(
          Annotation{single_line(json_text(json_at(annotation, {"annotationLevel"})).value_or(""), k_detail_cap),
                     annotation_where(annotation), safe_text(json_at(annotation, {"message"}), false).value_or("")});
    }
  }
  const Json& id = json_at(run, {"checkSuite", "workflowRun", "databaseId"});
  if (id.is_number_integer() && (id.is_number_unsigned() || id.get<std::int64_t>() > 0)) {
    failing.run_id = id.is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                   id.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()))
                                             : id.get<std::int64_t>();
  }
}

// How one context stands for the verdict of the required checks.
enum class Standing { passed, pending, failed };

Standing standing_of(const Json& context) {
  const Json& type = json_at(context, {"__typename"});
  if (type == "CheckRun") {
    const Json& conclusion = json_at(context, {"conclusion"});
    if (conclusion.is_string() && conclusion_failed(conclusion.get_ref<const std::string&>())) {
      return Standing::failed;
    }
    const Json& status = json_at(context, {"status"});
    return status == "COMPLETED" && conclusion.is_string() ? Standing::passed : Standing::pending;
  }
  const Json& state = json_at(context, {"state"});
  if (is_one_of(state, k_failing_states)) {
    return Standing::failed;
  }
  return state == "SUCCESS" ? Standing::passed : Standing::pending;
}

// The verdict of the contexts the base branch requires; absent when a
// context does not say whether it is required.
std::optional<std::string> required_of(const Json& contexts) {
  if (!contexts.is_array()) {
    return std::nullopt;
  }
  bool any = false;
  bool pending = false;
  bool failed = false;
  for (const Json& context : contexts) {
    const Json& type = json_at(context, {"__typename"});
    if (type != "CheckRun" && type != "StatusContext") {
      continue;
    }
    const Json& required = json_at(context, {"isRequired"});
    if (!required.is_boolean()) {
      return std::nullopt;
    }
    if (!required.get<bool>()) {
      continue;
    }
    any = true;
    const Standing standing = standing_of(context);
    failed = failed || standing == Standing::failed;
    pending = pending || standing == Standing::pending;
  }
  if (failed) {
    return std::string("FAILURE");
  }
  if (pending) {
    return std::string("PENDING");
  }
  return any ? std::string("SUCCESS") : std::string(k_required_none);
}

PrChecks details_of_pr(const Json& data, std::size_t index) {
  const Json& contexts = json_at(data, {fmt::format("p{}", index), "pullRequest", "commits", "nodes", "0", "commit",
                                        "statusCheckRollup", "contexts", "nodes"});
  PrChecks checks;
  checks.required = required_of(contexts);
  if (!contexts.is_array()) {
    return checks;
  }
  std::size_t detailed = 0;
  for (const Json& context : contexts) {
    std::optional<Failing> entry = failing_of(context);
    if (!entry) {
      continue;
    }
    if (const Json& required = json_at(context, {"isRequired"}); required.is_boolean()) {
      entry->required = required.get<bool>();
    }
    if (json_at(context, {"__typename"}) == "CheckRun" && detailed < k_detailed_checks) {
      add_details(*entry, context);
      ++detailed;
    }
    checks.failing.push_back(std::move(*entry));
  }
  return checks;
}

} // namespace

bool lacks_fields(const ApiError& error, std::initializer_list<std::string_view> fields) {
  return std::any_of(error.undefined_fields.begin(), error.undefined_fields.end(), [&](const std::string& field) {
    return std::find(fields.begin(), fields.end(), field) != fields.end();
  });
}

bool pr_number_askable(std::uint64_t number) { return number >= 1 && number <= k_max_pr_number; }

ApiResult<PrFetch> HttpGitHubClient::fetch_prs(const std::vector<PrRef>& all, const std::string& token) {
  PrFetch fetched{{}, nullptr};
  // A number GitHub cannot take names no PR: it is answered as one GitHub
  // does not have, without a request.
  std::vector<PrRef> prs;
  std::vector<PrRef> unaskable;
  for (const PrRef& ref : all) {
    (pr_number_askable(ref.number) ? prs : unaskable).push_back(ref);
  }
  for (const PrRef& ref : unaskable) {
    fetched.not_found.insert(ref);
  }
  const auto add_unaskable = [&] {
    for (PrRef& ref : unaskable) {
      fetched.prs.emplace_back(std::move(ref), std::nullopt);
    }
    // Back into input order.
    std::stable_sort(fetched.prs.begin(), fetched.prs.end(), [&all](const auto& a, const auto& b) {
      return std::find(all.begin(), all.end(), a.first) < std::find(all.begin(), all.end(), b.first);
    });
  };
  if (prs.empty()) {
    add_unaskable();
    return fetched;
  }
  const std::string with_queue = std::string(k_pr_selection) + std::string(k_queue_line);
  std::atomic<bool> lacking{false}; // the server said it has no such fields
  const auto read = [&](std::string_view selection) {
    BatchPlan plan{k_pr_batch, "p", "pullRequest",
                   [&](std::size_t position, std::size_t index) { return pr_part(prs[position], index, selection); }};
    return run_batches(prs.size(), plan, [&](const std::string& document) {
      ApiResult<GraphqlAnswer> answer =
          graphql_answer(transport(), endpoints().graphql, document, Json::object(), token, pr_headers());
      if (!answer && lacks_fields(answer.error(), {"isInMergeQueue", "mergeQueueEntry"})) {
        lacking = true;
      }
      return answer;
    });
  };
  ApiResult<BatchAnswers> answers = read(m_lacks_queue ? k_pr_selection : std::string_view(with_queue));
  if (!m_lacks_queue && lacking && (!answers || answers->values.empty())) {
    // A server without a merge queue (an older Enterprise Server) rejects
    // every document that asks for it: read again without the fields, and
    // leave them out from now on. (One PR's rejection with these words,
    // while others are answered, is that PR's.)
    m_lacks_queue = true;
    answers = read(k_pr_selection);
  }
  if (!answers) {
    return fail(std::move(answers).error());
  }
  ApiResult<bool> completed = complete_check_suites(
      *answers,
      [](Json& node) {
        return json_at_mutable(node, {"commits", "nodes", "0", "commit"});
      },
      [&prs](std::size_t position) {
        return std::pair{prs[position].owner, prs[position].name};
      },
      [&](const std::string& document, const Json& variables) {
        return graphql_answer(transport(), endpoints().graphql, document, variables, token, pr_headers());
      });
  if (!completed) {
    return fail(std::move(completed).error());
  }
  for (auto& [position, node] : answers->values) {
    std::optional<PrNode> kept;
    if (!node.is_null()) {
      kept = std::move(node);
    } else if (answers->not_found.contains(position)) {
      fetched.not_found.insert(prs[position]);
    }
    fetched.prs.emplace_back(prs[position], std::move(kept));
  }
  for (auto& [position, refusal] : answers->refused) {
    fetched.refused.emplace_back(prs[position], std::move(refusal));
  }
  fetched.rate = std::move(answers->rate);
  if (!unaskable.empty()) {
    add_unaskable();
    std::stable_sort(fetched.refused.begin(), fetched.refused.end(), [&all](const auto& a, const auto& b) {
      return std::find(all.begin(), all.end(), a.first) < std::find(all.begin(), all.end(), b.first);
    });
  }
  return fetched;
}

ApiResult<CheckDetails> HttpGitHubClient::check_details(const std::vector<PrRef>& failing,
                                                        const std::vector<PrRef>& pending, const std::string& token) {
  const auto unknown = [&]() -> ApiResult<CheckDetails> {
    ApiResult<CheckDetails> details = GitHubClient::check_details(failing, {}, token);
    if (details) {
      for (auto& [ref, checks] : *details) {
        checks.required = std::string(k_required_unknown);
      }
      for (const PrRef& ref : pending) {
        if (pr_number_askable(ref.number)) {
          details->emplace_back(ref, PrChecks{{}, std::string(k_required_unknown)});
        }
      }
    }
    return details;
  };
  if (m_lacks_required) {
    return unknown();
  }
  std::vector<std::pair<PrRef, bool>> prs; // with the full details
  for (const PrRef& ref : failing) {
    if (pr_number_askable(ref.number)) {
      prs.emplace_back(ref, true);
    }
  }
  for (const PrRef& ref : pending) {
    if (pr_number_askable(ref.number)) {
      prs.emplace_back(ref, false);
    }
  }
  CheckDetails details;
  if (prs.empty()) {
    return details;
  }
  std::vector<std::string> parts;
  parts.reserve(prs.size());
  for (std::size_t index = 0; index < prs.size(); ++index) {
    const auto& [ref, full] = prs[index];
    parts.push_back(
        pr_part(ref, index, fmt::format(fmt::runtime(full ? k_details_selection : k_required_selection), ref.number)));
  }
  ApiResult<GraphqlAnswer> answer =
      graphql_answer(transport(), endpoints().graphql, alias_document(parts), Json::object(), token, pr_headers());
  if (!answer) {
    if (lacks_fields(answer.error(),
                     {"isRequired", "annotations", "checkSuite", "workflowRun", "databaseId", "title", "summary"})) {
      m_lacks_required = true;
      return unknown();
    }
    return fail(std::move(answer).error());
  }
  for (std::size_t index = 0; index < prs.size(); ++index) {
    if (const auto errors = answer->alias_errors.find(fmt::format("p{}", index));
        errors != answer->alias_errors.end() && (refusal_of(errors->second) || says_transient(errors->second))) {
      continue;
    }
    details.emplace_back(prs[index].first, details_of_pr(answer->data, index));
  }
  return details;
}

ApiResult<PrSearch> HttpGitHubClient::search_prs(const std::string& search, const std::string& token) {
  PrSearch found{{}, nullptr};
  Json cursor = nullptr;
  for (int page = 0; page < k_search_pages; ++page) {
    ApiResult<Json> data = graphql(transport(), endpoints().graphql, std::string(k_search_query),
                                   Json{{"q", search}, {"after", cursor}}, token);
    if (!data) {
      return fail(std::move(data).error());
    }
    if (const Json& rate = json_at(*data, {"rateLimit"}); truthy(rate)) {
      found.rate = rate;
    }
    if (const std::optional<std::int64_t> total = json_int64(json_at(*data, {"search", "issueCount"}));
        total && *total >= 0 && !found.total) {
      found.total = total;
    }
    if (const Json& nodes = json_at(*data, {"search", "nodes"}); nodes.is_array()) {
      for (const Json& node : nodes) {
        const std::optional<SearchHit> hit = search_hit(node);
        if (!hit) {
          continue;
        }
        if (std::optional<PrRef> ref = hit_ref(*hit)) {
          ref->host = ref_host(host()); // the search finds PRs of this client's host only
          found.prs.push_back(std::move(*ref));
        } else {
          found.refused.push_back(fmt::format("{}#{}", capped(hit->name_with_owner, k_name_cap), hit->number));
        }
      }
    }
    if (!truthy(json_at(*data, {"search", "pageInfo", "hasNextPage"}))) {
      break;
    }
    cursor = json_at(*data, {"search", "pageInfo", "endCursor"});
  }
  return found;
}

ApiResult<FailingChecks> HttpGitHubClient::failing_checks(const std::vector<PrRef>& asked, const std::string& token) {
  FailingChecks checks;
  std::vector<PrRef> prs; // a number GitHub cannot take has no checks to read
  std::copy_if(asked.begin(), asked.end(), std::back_inserter(prs),
               [](const PrRef& ref) { return pr_number_askable(ref.number); });
  if (prs.empty()) {
    return checks;
  }
  std::vector<std::string> parts;
  parts.reserve(prs.size());
  for (std::size_t index = 0; index < prs.size(); ++index) {
    parts.push_back(pr_part(prs[index], index, k_failing_selection));
  }
  ApiResult<GraphqlAnswer> answer =
      graphql_answer(transport(), endpoints().graphql, alias_document(parts), Json::object(), token, pr_headers());
  if (!answer) {
    return fail(std::move(answer).error());
  }
  for (std::size_t index = 0; index < prs.size(); ++index) {
    // A PR GitHub refused has no list to trust: it is left out, and its
    // record keeps the list it has. (One GitHub does not have fails nothing.)
    // A PR whose answer timed out in part is left out the same way.
    if (const auto errors = answer->alias_errors.find(fmt::format("p{}", index));
        errors != answer->alias_errors.end() && (refusal_of(errors->second) || says_transient(errors->second))) {
      continue;
    }
    checks.emplace_back(prs[index], failing_of_pr(answer->data, index));
  }
  return checks;
}

} // namespace vantle
