// Any answer GitHub may give, through the daemon's real client and one whole
// poll: daemon.json stays under a fixed size. The input is the answer to
// every request: its first byte picks the HTTP status (and whether a rate-limit
// reset is sent), the rest is the body.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "daemon/iteration.h"
#include "daemon/pr_poll.h"
#include "fuzz/support.h"
#include "github/github_client.h"
#include "github/transport.h"
#include "store/paths.h"
#include "util/io.h"

namespace {

// The largest daemon.json any answer may lead to: the status keys are fixed,
// their texts are cut, and of rateLimit three short members survive.
constexpr std::uintmax_t k_status_cap = 64 * 1024;

constexpr std::uint16_t k_statuses[] = {200, 200, 200, 200, 403, 429, 502, 401};

class OneAnswer final : public vantle::Transport {
public:
  explicit OneAnswer(vantle::HttpResponse response) : m_response(std::move(response)) {}
  vantle::SendResult send_request(std::string_view, const std::string&, const std::string&,
                                  const std::optional<std::string>&, const vantle::HttpHeaders&) override {
    return m_response;
  }

private:
  vantle::HttpResponse m_response;
};

// The real client with a fixed token: gh is not run here.
class FixedTokenClient final : public vantle::HttpGitHubClient {
public:
  using HttpGitHubClient::HttpGitHubClient;
  vantle::ApiResult<std::string> token() override { return std::string("tok"); }
};

class FixedClock final : public vantle::Clock {
public:
  double now() override { return 1'700'000'000.0; }
  double monotonic() override { return 5'000.0; }
  void sleep(double) override {}
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantle::fuzz::isolate_environment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantle;
  if (size == 0) {
    return 0;
  }
  HttpResponse response;
  response.status = k_statuses[data[0] % std::size(k_statuses)];
  if ((data[0] & 0x80) != 0) {
    response.reset = "99999999999";
  }
  response.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);

  DaemonState state;
  state.client = std::make_unique<FixedTokenClient>(std::make_unique<OneAnswer>(std::move(response)),
                                                    vantle::endpoints_under("http://127.0.0.1:9", "github.com"));
  FixedClock clock;
  const PollFunction poll = [&clock](DaemonState& s) { return run_poll(s, clock, [](std::string_view) {}); };
  (void)poll_iteration(state, 60, clock, poll, [](std::string_view) {});

  std::error_code ec;
  const std::uintmax_t written = std::filesystem::file_size(daemon_status_path(), ec);
  fuzz::require(!ec, "daemon.json is written");
  fuzz::require(written < k_status_cap, "daemon.json stays under 64 KiB whatever GitHub answers");
  return 0;
}
