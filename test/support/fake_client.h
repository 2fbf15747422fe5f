// An in-memory GitHubClient: every operation is a function the test sets,
// and every call is recorded.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "github/client.h"

namespace vantle::test {

class FakeClient final : public GitHubClient {
public:
  std::function<ApiResult<std::string>()> on_token = [] { return ApiResult<std::string>(std::string("test-token")); };
  std::function<ApiResult<PrSearch>(const std::string&)> on_search = [](const std::string&) {
    return ApiResult<PrSearch>(PrSearch{});
  };
  std::function<ApiResult<PrFetch>(const std::vector<PrRef>&)> on_fetch_prs = [](const std::vector<PrRef>&) {
    return ApiResult<PrFetch>(PrFetch{});
  };
  std::function<ApiResult<FailingChecks>(const std::vector<PrRef>&)> on_failing = [](const std::vector<PrRef>& prs) {
    FailingChecks out;
    for (const PrRef& ref : prs) {
      out.emplace_back(ref, std::vector<Failing>{});
    }
    return ApiResult<FailingChecks>(out);
  };
  std::function<ApiResult<CommitFetch>(const std::vector<CommitRef>&)> on_fetch_commits =
      [](const std::vector<CommitRef>&) { return ApiResult<CommitFetch>(CommitFetch{}); };
  std::function<ApiResult<bool>(const std::string&, const std::string&, const std::string&, const std::string&)>
      on_compare = [](const std::string&, const std::string&, const std::string&, const std::string&) {
        return ApiResult<bool>(false);
      };
  std::function<ApiResult<WorkflowRun>(const std::string&, const std::string&, const std::string&)> on_run =
      [](const std::string&, const std::string&, const std::string&) {
        return ApiResult<WorkflowRun>(WorkflowRun{"COMPLETED", "SUCCESS"});
      };

  // Change checks fail by default, as a client that cannot ask
  // conditionally does.
  std::function<ApiResult<ConditionalAnswer>(const std::string&, const std::optional<std::string>&)> on_check_change =
      [](const std::string&, const std::optional<std::string>&) {
        return ApiResult<ConditionalAnswer>(
            fail(ApiError{"change checks are not supported", std::nullopt, false, false}));
      };

  // What was asked, in order (guarded: the REST jobs call from threads).
  int token_calls = 0;
  std::vector<std::string> searches;
  std::vector<std::vector<PrRef>> pr_fetches;
  std::vector<std::vector<PrRef>> failing_requests;
  std::vector<std::vector<CommitRef>> commit_fetches;
  std::vector<std::string> compares; // "owner/name base...head"
  std::vector<std::string> runs;     // "owner/name#id"
  std::vector<std::string> tokens_used;
  std::vector<std::pair<std::string, std::optional<std::string>>> change_checks; // (path, ETag sent)

  ApiResult<std::string> token() override {
    std::lock_guard lock(m_mutex);
    ++token_calls;
    return on_token();
  }
  ApiResult<PrSearch> search_prs(const std::string& search, const std::string& token) override {
    std::lock_guard lock(m_mutex);
    searches.push_back(search);
    tokens_used.push_back(token);
    return on_search(search);
  }
  ApiResult<PrFetch> fetch_prs(const std::vector<PrRef>& prs, const std::string& token) override {
    std::lock_guard lock(m_mutex);
    pr_fetches.push_back(prs);
    tokens_used.push_back(token);
    return on_fetch_prs(prs);
  }
  ApiResult<FailingChecks> failing_checks(const std::vector<PrRef>& prs, const std::string& token) override {
    std::lock_guard lock(m_mutex);
    failing_requests.push_back(prs);
    tokens_used.push_back(token);
    return on_failing(prs);
  }
  ApiResult<CommitFetch> fetch_commits(const std::vector<CommitRef>& commits, const std::string& token) override {
    std::lock_guard lock(m_mutex);
    commit_fetches.push_back(commits);
    tokens_used.push_back(token);
    return on_fetch_commits(commits);
  }
  ApiResult<bool> compare_commits(const std::string& owner, const std::string& name, const std::string& base,
                                  const std::string& head, const std::string& token) override {
    std::lock_guard lock(m_mutex);
    compares.push_back(owner + "/" + name + " " + base + "..." + head);
    tokens_used.push_back(token);
    return on_compare(owner, name, base, head);
  }
  ApiResult<WorkflowRun> workflow_run(const std::string& owner, const std::string& name, const std::string& run_id,
                                      const std::string& token) override {
    std::lock_guard lock(m_mutex);
    runs.push_back(owner + "/" + name + "#" + run_id);
    tokens_used.push_back(token);
    return on_run(owner, name, run_id);
  }

  ApiResult<ConditionalAnswer> check_change(const std::string& path, const std::optional<std::string>& etag,
                                            const std::string& token) override {
    std::lock_guard lock(m_mutex);
    change_checks.emplace_back(path, etag);
    tokens_used.push_back(token);
    return on_check_change(path, etag);
  }

private:
  std::recursive_mutex m_mutex;
};

} // namespace vantle::test
