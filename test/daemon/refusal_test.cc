// Items GitHub refuses (an error other than NOT_FOUND on their alias) and
// items it says it does not have, through one poll after another: what the
// records keep, what the poll counts, and when the daemon asks again.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "daemon/iteration.h"
#include "daemon/pr_poll.h"
#include "store/events.h"
#include "store/json_file.h"
#include "store/paths.h"
#include "store/pr_record.h"
#include "store/watch_list.h"
#include "support/fake_client.h"
#include "support/fakes.h"
#include "support/temp.h"

namespace vantle {
namespace {

using test::FakeClient;
using test::FakeClock;

const std::string k_saml = "Resource protected by organization SAML enforcement.";

Json open_pr() {
  Json commit = {{"oid", "abcdef0123456789"},
                 {"committedDate", "2024-01-01T00:00:00Z"},
                 {"statusCheckRollup", {{"state", "SUCCESS"}}},
                 {"checkSuites", {{"pageInfo", {{"hasNextPage", false}}}, {"nodes", Json::array()}}}};
  return {{"title", "A title"},
          {"url", "https://github.com/x"},
          {"state", "OPEN"},
          {"isDraft", false},
          {"mergeable", "MERGEABLE"},
          {"mergeStateStatus", "CLEAN"},
          {"reviewDecision", nullptr},
          {"headRefOid", "abcdef0123456789"},
          {"baseRefName", "main"},
          {"commits", {{"nodes", Json::array({{{"commit", commit}}})}}},
          {"latestReviews", {{"nodes", Json::array()}}}};
}

// What the fake GitHub answers for one PR.
struct Answer {
  enum Kind { node, null, not_found, refused } kind = node;
};

class Refusals : public ::testing::Test {
protected:
  Refusals() {
    auto owned = std::make_unique<FakeClient>();
    client = owned.get();
    state.client = std::move(owned);
    client->on_fetch_prs = [this](const std::vector<PrRef>& refs) {
      PrFetch fetched;
      for (const PrRef& ref : refs) {
        switch (answers[ref]) {
        case Answer::node:
          fetched.prs.emplace_back(ref, open_pr());
          break;
        case Answer::null:
        case Answer::not_found:
          fetched.prs.emplace_back(ref, std::nullopt);
          if (answers[ref] == Answer::not_found) {
            fetched.not_found.insert(ref);
          }
          break;
        case Answer::refused:
          fetched.refused.emplace_back(ref, GraphqlError{"FORBIDDEN", k_saml});
          break;
        }
      }
      return ApiResult<PrFetch>(fetched);
    };
    EXPECT_TRUE(watch_pr(a, "cli", t0 - 1000));
    EXPECT_TRUE(watch_pr(b, "cli", t0 - 1000));
  }

  PollOutcome poll() {
    PollResult r = run_poll(state, clock, [](std::string_view) {});
    EXPECT_TRUE(r.ok());
    return r ? *r : PollOutcome{};
  }
  std::optional<PrRecord> record(const PrRef& ref) { return load_pr_record(pr_record_path(ref)); }
  static std::string events_text() {
    return std::filesystem::exists(events_path()) ? test::read_file(events_path()) : std::string();
  }
  std::size_t reads_of(const PrRef& ref) {
    std::size_t n = 0;
    for (const auto& batch : client->pr_fetches) {
      n += static_cast<std::size_t>(std::count(batch.begin(), batch.end(), ref));
    }
    return n;
  }

  test::TestHome home;
  static constexpr std::int64_t t0 = 1'700'000'000;
  FakeClock clock{static_cast<double>(t0)};
  DaemonState state;
  FakeClient* client = nullptr;
  const PrRef a{"acme", "web", 14};
  const PrRef b{"acme", "web", 15};
  std::map<PrRef, Answer::Kind> answers{{a, Answer::refused}, {b, Answer::node}};
};

TEST_F(Refusals, ARefusedPrWithoutARecordGetsARecordOfTheRefusalAlone) {
  const PollOutcome out = poll();
  EXPECT_EQ(out.skipped, 1u);
  EXPECT_EQ(out.refused, (std::vector<RefusedItem>{{"acme/web#14", k_saml}}));
  EXPECT_EQ(out.changed, 1u); // b alone
  const std::optional<PrRecord> refused = record(a);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->refused_only());
  EXPECT_EQ(refused->refused, (Refusal{k_saml, t0}));
  EXPECT_FALSE(refused->missing);
  EXPECT_EQ(json_at(*read_json_file(pr_record_path(a)), {"summary"}), nullptr);
  EXPECT_FALSE(state.known_open->contains(a));
}

TEST_F(Refusals, ARefusedPrIsAskedAgainEvery300SecondsOrWhenAskedAndClearsOnAnAnswer) {
  poll();
  const struct {
    double advance;
    bool ask;
    std::size_t reads; // of a, in total
    std::uint64_t skipped;
  } steps[] = {{2, false, 1, 1},
               {2, true, 2, 1},
               {1, false, 3, 1}, // an ask in the refusal's own whole second is
                                 // taken once more
               {1, false, 3, 1},
               {298, false, 3, 1},
               {1, false, 4, 1},
               {2, false, 4, 1}};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    clock.advance(steps[i].advance);
    if (steps[i].ask) {
      ASSERT_TRUE(watch_pr(a, "cli", static_cast<std::int64_t>(clock.now())));
    }
    const PollOutcome out = poll();
    EXPECT_EQ(reads_of(a), steps[i].reads) << "step " << i;
    // Refused, asked again or not, it stays skipped with its reason.
    EXPECT_EQ(out.skipped, steps[i].skipped) << "step " << i;
    EXPECT_EQ(out.refused.size(), 1u) << "step " << i;
  }
  EXPECT_EQ(record(a)->refused->at, t0 + 305);

  answers[a] = Answer::node;
  clock.advance(300);
  const PollOutcome out = poll();
  EXPECT_EQ(out.skipped, 0u);
  EXPECT_TRUE(out.refused.empty());
  EXPECT_FALSE(record(a)->refused);
  EXPECT_EQ(record(a)->summary.checks, "SUCCESS");
}

TEST_F(Refusals, AKnownPrKeepsItsRecordAndGainsTheReasonWithoutAnEvent) {
  answers[a] = Answer::node;
  poll();
  const PrRecord known = *record(a);
  const auto events_before = events_text();
  answers[a] = Answer::refused;
  clock.advance(60);
  EXPECT_EQ(poll().skipped, 1u);
  PrRecord expected = known;
  expected.refused = Refusal{k_saml, t0 + 60};
  EXPECT_EQ(record(a), expected);
  EXPECT_EQ(events_text(), events_before);
}

TEST_F(Refusals, NotFoundMarksEvenAKnownPrMissingANullAloneDoesNot) {
  answers[a] = Answer::node;
  poll();
  const PrRecord known = *record(a);
  answers[a] = Answer::null;
  clock.advance(60);
  poll();
  EXPECT_EQ(record(a), known);
  answers[a] = Answer::not_found;
  clock.advance(60);
  poll();
  EXPECT_TRUE(record(a)->missing);
  EXPECT_FALSE(state.known_open->contains(a));
}

TEST(RefusalStatus, TheDaemonNamesTheFirstRefusedItemAndHowManyMore) {
  test::TestHome home;
  DaemonState state;
  FakeClock clock{1'700'000'000.0};
  PollOutcome outcome;
  outcome.skipped = 3;
  outcome.refused = {{"acme/web#14", k_saml}, {"acme/web@3f2a9c1", "timeout"}};
  const auto iterate = [&] {
    (void)poll_iteration(
        state, 60, clock, [&](DaemonState&) { return PollResult(outcome); }, [](std::string_view) {});
  };
  iterate();
  EXPECT_EQ(state.status["last_error"], "GitHub refused acme/web#14 (and 1 more): " + k_saml);
  EXPECT_EQ(state.status["skipped"], 3);
  EXPECT_EQ(state.status["last_error_transient"], true); // one of the three failed to come back

  outcome.skipped = 1;
  outcome.refused = {{"acme/web#14", k_saml}};
  iterate();
  EXPECT_EQ(state.status["last_error"], "GitHub refused acme/web#14: " + k_saml);
  EXPECT_EQ(state.status["last_error_transient"], false);
  EXPECT_EQ(state.status["degraded_since"], nullptr); // a refusal waits for the user, not for GitHub
}

} // namespace
} // namespace vantle
