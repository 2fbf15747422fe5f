#include "commits/item_poll.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantle {
namespace {

// A kind of item held in memory: refs are numbers, a node is a text ("gone"
// records the item missing), and every step leaves a trace.
struct FakeRecord {
  std::string state;
  std::int64_t fetched_at = 0;
  std::optional<Refusal> refused;
};

struct FakeItems {
  struct Candidate {
    int ref = 0;
    std::optional<FakeRecord> record;
  };
  using Key = std::string;
  using Node = std::string;
  struct Fetch {
    std::vector<std::pair<int, std::string>> items;
    RateLimit rate;
    std::vector<std::pair<int, GraphqlError>> refused = {};
  };

  ApiResult<Fetch> fetch(const std::vector<int>& refs) {
    asked = refs;
    return answer;
  }
  static const auto& answers(const Fetch& fetched) { return fetched.items; }
  void matched(const std::vector<Candidate>&, const std::vector<std::pair<const Candidate*, const Node*>>& answered,
               const Fetch&) {
    trace.push_back("matched " + std::to_string(answered.size()));
  }
  Result<void, PollError> take(const Candidate& candidate, const Node& node, const Fetch&) {
    trace.push_back("take " + std::to_string(candidate.ref) + " " + node);
    return {};
  }
  static FakeRecord blank(int, std::int64_t cycle) { return {"refused only", cycle, std::nullopt}; }
  Status write(int ref, const FakeRecord& record) {
    trace.push_back("write " + std::to_string(ref));
    if (ref == unwritable) {
      return fail(OsError{"cannot write " + std::to_string(ref)});
    }
    written.emplace_back(ref, record);
    return {};
  }
  static std::string key(const Candidate& candidate) { return "item " + std::to_string(candidate.ref); }
  Result<void, PollError> finish() {
    trace.push_back("finish");
    return {};
  }

  ApiResult<Fetch> answer = Fetch{};
  int unwritable = -1;
  std::vector<int> asked;
  std::vector<std::string> trace;
  std::vector<std::pair<int, FakeRecord>> written;
};

constexpr std::int64_t k_cycle = 1'700'000'000;

const std::vector<FakeItems::Candidate> k_selected = {
    {1, std::nullopt}, {2, FakeRecord{"open", 100, std::nullopt}}, {3, std::nullopt}};

TEST(ItemPoll, EachAnswerGoesOnceToTheItemThatAskedThenRefusalsThenTheFinish) {
  FakeItems kind;
  kind.answer = FakeItems::Fetch{{{3, "c"}, {9, "unasked"}, {1, "a"}, {3, "again"}}, Json{{"remaining", 7}}};
  RefusedItems<FakeItems> refused;
  auto read = read_items(kind, k_selected, k_cycle, refused);
  ASSERT_TRUE(read);
  EXPECT_EQ(kind.asked, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(kind.trace, (std::vector<std::string>{"matched 2", "take 3 c", "take 1 a", "finish"}));
  EXPECT_EQ(read->answered, 2u);
  EXPECT_EQ(read->rate, (Json{{"remaining", 7}}));
  EXPECT_TRUE(refused.empty());
}

TEST(ItemPoll, ARefusalKeepsTheRecordOrMakesOneOfTheRefusalAlone) {
  FakeItems kind;
  kind.answer = FakeItems::Fetch{{{3, "c"}}, nullptr, {{2, {"FORBIDDEN", "SAML"}}, {1, {"", ""}}, {8, {"X", "y"}}}};
  RefusedItems<FakeItems> refused = {{"item 5", "from an earlier poll"}};
  auto read = read_items(kind, k_selected, k_cycle, refused);
  ASSERT_TRUE(read);
  EXPECT_EQ(kind.trace, (std::vector<std::string>{"matched 1", "take 3 c", "write 2", "write 1", "finish"}));
  ASSERT_EQ(kind.written.size(), 2u);
  EXPECT_EQ(kind.written[0].second.state, "open"); // the record as it was
  EXPECT_EQ(kind.written[0].second.fetched_at, 100);
  EXPECT_EQ(kind.written[0].second.refused, Refusal::of("SAML", k_cycle));
  EXPECT_EQ(kind.written[1].second.state, "refused only");
  EXPECT_EQ(kind.written[1].second.fetched_at, k_cycle);
  EXPECT_EQ(kind.written[1].second.refused, Refusal::of("no reason given", k_cycle));
  const RefusedItems<FakeItems> expected = {
      {"item 1", "no reason given"}, {"item 2", "SAML"}, {"item 5", "from an earlier poll"}};
  EXPECT_EQ(refused, expected); // the unasked 8 is not among them
  EXPECT_EQ(read->answered, 1u);
}

TEST(ItemPoll, FailuresStopTheReadAndKeepWhatWasWritten) {
  struct Case {
    const char* name;
    bool fetch_fails;
    int unwritable;
    std::vector<std::string> trace;
    std::size_t written;
  };
  const std::vector<Case> cases = {
      {"failed fetch", true, -1, {}, 0},
      {"failed refusal write", false, 2, {"matched 0", "write 1", "write 2"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeItems kind;
    kind.unwritable = c.unwritable;
    if (c.fetch_fails) {
      kind.answer = fail(ApiError{"HTTP 502", std::nullopt, false, true});
    } else {
      kind.answer =
          FakeItems::Fetch{{}, nullptr, {{1, {"FORBIDDEN", "no"}}, {2, {"FORBIDDEN", "no"}}, {3, {"", "no"}}}};
    }
    RefusedItems<FakeItems> refused;
    auto read = read_items(kind, k_selected, k_cycle, refused);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().api.has_value(), c.fetch_fails);
    if (!c.fetch_fails) {
      EXPECT_EQ(read.error().internal, "OSError: cannot write 2");
    }
    EXPECT_EQ(kind.trace, c.trace);
    EXPECT_EQ(kind.written.size(), c.written);
  }
}

} // namespace
} // namespace vantle
