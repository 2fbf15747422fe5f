// The pull-request reads of the client: the batch read, the discovery search
// and the failing checks of each head commit.
#include "github/github_client.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "github/answer_limits.h"
#include "github/batch.h"
#include "github/checks.h"
#include "github/suite_pages.h"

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

constexpr std::string_view k_failing_selection =
    "\n"
    "  commits(last: 1) { nodes { commit { statusCheckRollup { contexts(first: 60) { nodes {\n"
    "    __typename\n"
    "    ... on CheckRun { name status conclusion detailsUrl }\n"
    "    ... on StatusContext { context state targetUrl }\n"
    "  } } } } } }\n";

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

} // namespace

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
  BatchPlan plan{k_pr_batch, "p", "pullRequest", [&prs](std::size_t position, std::size_t index) {
                   return pr_part(prs[position], index, k_pr_selection);
                 }};
  ApiResult<BatchAnswers> answers = run_batches(prs.size(), plan, [&](const std::string& document) {
    return graphql_answer(transport(), endpoints().graphql, document, Json::object(), token, pr_headers());
  });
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
