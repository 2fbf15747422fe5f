// GitHub's answers for one pull request or one commit, as any JSON: the
// summary and the facts derived from them never fail, and a record built
// from them, written in the record form, reads back as the same record.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "commits/decode.h"
#include "fuzz/support.h"
#include "github/pr_summary.h"
#include "store/commit_record.h"
#include "store/pr_record.h"
#include "util/json.h"

namespace {

void check_pr(const vantle::Json& node) {
  using namespace vantle;
  PrRecord record;
  record.ref = "acme/web#12";
  record.fetched_at = 1'700'000'000;
  record.summary = summarize_pr(node);
  const std::optional<PrRecord> again = parse_pr_record(to_pretty(pr_record_json(record)));
  fuzz::require(again.has_value(), "a PR record made from an answer reads back");
  fuzz::require(*again == record, "a PR record made from an answer reads back unchanged");
}

void check_verdict(const vantle::CommitSummary& facts, std::optional<std::string_view> filter) {
  if (const std::optional<vantle::CommitVerdict> verdict = vantle::summarize_commit(facts, filter)) {
    const std::string& checks = verdict->checks;
    vantle::fuzz::require(checks == "SUCCESS" || checks == "FAILURE" || checks == "PENDING", "a known verdict");
    vantle::fuzz::require(checks != "SUCCESS" || verdict->failing.empty(), "a success names no failing check");
    vantle::fuzz::require(checks != "FAILURE" || !verdict->failing.empty(), "a failure names its failing checks");
  }
}

void check_commit(const vantle::Json& node) {
  using namespace vantle;
  const std::optional<CommitSummary> facts = decode_commit(node);
  if (!facts) {
    return;
  }
  CommitRecord record;
  record.ref = "acme/web@0123456";
  record.fetched_at = 1'700'000'000;
  record.summary = *facts;
  record.contains = {{"production", true}};
  const std::optional<CommitRecord> again = parse_commit_record(to_pretty(commit_record_json(record)));
  fuzz::require(again.has_value(), "a commit record made from an answer reads back");
  fuzz::require(*again == record, "a commit record made from an answer reads back unchanged");

  check_verdict(*facts, std::nullopt);
  check_verdict(*facts, "ci");
  for (const Run& run : facts->runs) {
    if (const std::optional<std::string> id = run_id_from_url(run.url)) {
      fuzz::require(!id->empty() && id->find_first_not_of("0123456789") == std::string::npos, "a run id is digits");
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantle::fuzz::isolate_environment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<vantle::Json> node = vantle::parse_json_strict(vantle::fuzz::as_text(data, size));
  if (!node) {
    return 0;
  }
  check_pr(*node);
  check_commit(*node);
  return 0;
}
