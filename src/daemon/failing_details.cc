#include "daemon/failing_details.h"

#include <fmt/format.h>

#include "store/paths.h"
#include "store/pr_record.h"

namespace vantle {
namespace {

constexpr std::size_t k_failing_per_poll = 20;

} // namespace

Result<void, PollError> read_failing_details(DaemonState& state, std::vector<PrRef> prs, const std::string& token,
                                             const LogSink& log) {
  if (prs.empty()) {
    return {};
  }
  if (prs.size() > k_failing_per_poll) {
    prs.resize(k_failing_per_poll);
  }
  ApiResult<FailingChecks> details = state.client->failing_checks(prs, token);
  if (!details) {
    if (details.error().rate_limited) {
      return fail(PollError::github(details.error()));
    }
    log(fmt::format("failing checks not read this poll: {}", details.error().message));
    return {};
  }
  for (const auto& [ref, failing] : *details) {
    std::optional<PrRecord> record = load_pr_record(pr_record_path(ref));
    if (!record) {
      continue;
    }
    record->failing = failing;
    if (Status s = write_pr_record(ref, *record); !s) {
      return fail(PollError::os(s.error()));
    }
  }
  return {};
}

} // namespace vantle
