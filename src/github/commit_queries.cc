// The commit reads of the client: the batch read and the two REST calls.
#include "github/github_client.h"

#include <fmt/format.h>

#include "github/answer_limits.h"
#include "github/batch.h"
#include "github/suite_pages.h"
#include "util/text.h"

namespace vantle {
namespace {

constexpr std::size_t k_commit_batch = 5;

// "SHA" stands for the commit's sha as a JSON string literal.
constexpr std::string_view k_commit_selection =
    "\n"
    "  object(expression: SHA) { ... on Commit { oid committedDate\n"
    "    status { contexts { context state targetUrl } }\n"
    "    checkSuites(first: 50) { pageInfo { hasNextPage endCursor } nodes { app { slug } status conclusion "
    "checkRuns(first: 0) "
    "{ totalCount }\n"
    "      workflowRun { event url workflow { name } } } } } }\n"
    "  deployments(last: 30) { nodes { commitOid environment createdAt latestStatus { state logUrl } } }\n";
constexpr std::string_view k_sha_placeholder = "SHA";

std::string commit_selection(const std::string& sha) {
  const std::string literal = json_literal(sha);
  std::string selection;
  std::string_view rest = k_commit_selection;
  for (std::size_t at = rest.find(k_sha_placeholder); at != std::string_view::npos; at = rest.find(k_sha_placeholder)) {
    selection.append(rest.substr(0, at));
    selection += literal;
    rest.remove_prefix(at + k_sha_placeholder.size());
  }
  selection.append(rest);
  return selection;
}

// "c{index}: repository(owner: "o", name: "n") {<selection>}"
std::string commit_part(const CommitRef& ref, std::size_t index) {
  return fmt::format("c{}: repository(owner: {}, name: {}) {{{}}}", index, json_literal(ref.owner),
                     json_literal(ref.name), commit_selection(ref.sha));
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// One value inserted into a REST path, percent-encoded so that no name can
// add a slash, a query, or a dot segment that changes which path is asked
// for. Every real owner, name, sha and run id passes unchanged.
std::string path_segment(std::string_view value) {
  if (value == ".") {
    return "%2E";
  }
  if (value == "..") {
    return "%2E%2E";
  }
  std::string encoded;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      encoded += c;
    } else {
      encoded += fmt::format("%{:02X}", byte);
    }
  }
  return encoded;
}

} // namespace

ApiResult<CommitFetch> HttpGitHubClient::fetch_commits(const std::vector<CommitRef>& commits,
                                                       const std::string& token) {
  CommitFetch fetched{{}, nullptr};
  if (commits.empty()) {
    return fetched;
  }
  BatchPlan plan{k_commit_batch, "c", "",
                 [&commits](std::size_t position, std::size_t index) { return commit_part(commits[position], index); }};
  ApiResult<BatchAnswers> answers = run_batches(commits.size(), plan, [&](const std::string& document) {
    return graphql_answer(transport(), endpoints().graphql, document, Json::object(), token);
  });
  if (!answers) {
    return fail(std::move(answers).error());
  }
  ApiResult<bool> completed = complete_check_suites(
      *answers, [](Json& node) { return json_at_mutable(node, {"object"}); },
      [&commits](std::size_t position) {
        return std::pair{commits[position].owner, commits[position].name};
      },
      [&](const std::string& document, const Json& variables) {
        return graphql_answer(transport(), endpoints().graphql, document, variables, token);
      });
  if (!completed) {
    return fail(std::move(completed).error());
  }
  for (auto& [position, node] : answers->values) {
    fetched.commits.emplace_back(commits[position], std::move(node));
  }
  for (auto& [position, refusal] : answers->refused) {
    fetched.refused.emplace_back(commits[position], std::move(refusal));
  }
  fetched.rate = std::move(answers->rate);
  return fetched;
}

ApiResult<bool> HttpGitHubClient::compare_commits(const std::string& owner, const std::string& name,
                                                  const std::string& base, const std::string& head,
                                                  const std::string& token) {
  const std::string url = fmt::format("{}/repos/{}/{}/compare/{}...{}", endpoints().rest, path_segment(owner),
                                      path_segment(name), path_segment(base), path_segment(head));
  ApiResult<Json> answer = rest_get(transport(), url, token, "compare");
  if (!answer) {
    return fail(std::move(answer).error());
  }
  const Json& status = json_at(*answer, {"status"});
  return status == "ahead" || status == "identical";
}

ApiResult<WorkflowRun> HttpGitHubClient::workflow_run(const std::string& owner, const std::string& name,
                                                      const std::string& run_id, const std::string& token) {
  const std::string url = fmt::format("{}/repos/{}/{}/actions/runs/{}", endpoints().rest, path_segment(owner),
                                      path_segment(name), path_segment(run_id));
  ApiResult<Json> answer = rest_get(transport(), url, token, "run");
  if (!answer) {
    return fail(std::move(answer).error());
  }
  // REST spells both in lower case; the commit poll compares GraphQL's words.
  WorkflowRun run;
  const Json& status = json_at(*answer, {"status"});
  if (status.is_string()) {
    run.status = to_upper_ascii(capped(status.get_ref<const std::string&>(), k_word_cap));
  }
  const Json& conclusion = json_at(*answer, {"conclusion"});
  if (conclusion.is_string() && !conclusion.get_ref<const std::string&>().empty()) {
    run.conclusion = to_upper_ascii(capped(conclusion.get_ref<const std::string&>(), k_word_cap));
  }
  return run;
}

} // namespace vantle
