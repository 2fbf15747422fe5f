// The GitHub client the daemon holds: one per host, all of them sharing one
// transport, with its connection pool, across every operation and worker
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "github/client.h"
#include "github/transport.h"
#include "store/config.h"

namespace vantle {

class HttpGitHubClient : public GitHubClient {
public:
  // The client of one host (a host name as configured): its endpoints, and
  // the token `gh auth token --hostname <host>` gives.
  HttpGitHubClient(std::shared_ptr<Transport> transport, ApiEndpoints endpoints, std::string host = "github.com");

  ApiResult<std::string> token() override;
  ApiResult<PrSearch> search_prs(const std::string& search, const std::string& token) override;
  ApiResult<PrFetch> fetch_prs(const std::vector<PrRef>& prs, const std::string& token) override;
  ApiResult<FailingChecks> failing_checks(const std::vector<PrRef>& prs, const std::string& token) override;
  ApiResult<CheckDetails> check_details(const std::vector<PrRef>& failing, const std::vector<PrRef>& pending,
                                        const std::string& token) override;
  ApiResult<CommitFetch> fetch_commits(const std::vector<CommitRef>& commits, const std::string& token) override;
  ApiResult<bool> compare_commits(const std::string& owner, const std::string& name, const std::string& base,
                                  const std::string& head, const std::string& token) override;
  ApiResult<WorkflowRun> workflow_run(const std::string& owner, const std::string& name, const std::string& run_id,
                                      const std::string& token) override;
  ApiResult<ConditionalAnswer> check_change(const std::string& path, const std::optional<std::string>& etag,
                                            const std::string& token) override;

  // For a GitHub Enterprise Server (not github.com, not a *.ghe.com host):
  // its version from REST "/meta" ("installed_version"), read once, and
  // when it is older than the oldest the documents support the message that
  // says so (enterprise_version_problem). Nothing for other hosts, and
  // nothing while the version cannot be read (read again on the next call).
  std::optional<std::string> enterprise_version_check(const std::string& token);
  std::optional<std::string> server_warning(const std::string& token) override {
    return enterprise_version_check(token);
  }

  // The shared transport; safe to use from several threads at once.
  Transport& transport() const { return *m_transport; }
  const ApiEndpoints& endpoints() const { return m_endpoints; }
  // The host name as configured ("github.com", "ghe.example.com").
  const std::string& host() const { return m_host; }

private:
  std::shared_ptr<Transport> m_transport;
  ApiEndpoints m_endpoints;
  std::string m_host;
  std::mutex m_version_mutex;
  std::optional<std::optional<std::string>> m_version_problem; // once read
  // Set once the server answered that it has no merge queue fields, or no
  // isRequired: its documents are sent without them from then on.
  std::atomic<bool> m_lacks_queue{false};

  std::atomic<bool> m_lacks_required{false};
};

// True when GitHub rejected a document because its schema lacks one of
// `fields` ("Field 'isInMergeQueue' doesn't exist on type 'PullRequest'",
// extensions code "undefinedField").
bool lacks_fields(const ApiError& error, std::initializer_list<std::string_view> fields);

// The oldest GitHub Enterprise Server the documents work with: 3.9 answers
// "mergeStateStatus" under the merge-info preview.
inline constexpr std::string_view k_oldest_enterprise = "3.9";

// "GitHub Enterprise Server {major.minor} is older than vantle supports
// (3.9)" when `installed` ("3.8.2") is below 3.9; nothing for 3.9 and later,
// and for a text that does not start with a number, a dot and a number.
std::optional<std::string> enterprise_version_problem(std::string_view installed);

// Whether a host is a GitHub Enterprise Server: neither github.com nor a
// *.ghe.com host (ports and case ignored).
bool is_enterprise_server(std::string_view host);

// Whether GitHub can be asked for a PR of this number: 1 to 2147483647
// (GraphQL's Int is 32-bit; a larger one fails the whole document).
bool pr_number_askable(std::uint64_t number);

// The daemon's clients, one per configured host in configuration order, all
// on one libcurl transport (loaded now, once) and each at api_endpoints() of
// its host. A missing libcurl does not fail here; every request then fails
// with a message naming the package to install.
std::vector<HostClient> make_github_clients(const Config& config);

} // namespace vantle
