#include "github/answer_limits.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(AnswerLimits, TextsAreCutOnACharacterBoundary) {
  EXPECT_EQ(capped("short", k_name_cap), "short");
  EXPECT_EQ(capped(std::string(5000, 'x'), k_name_cap).size(), 300u);
  std::string wide;
  for (int i = 0; i < 400; ++i) {
    wide += "\u00e9";
  }
  EXPECT_EQ(capped(wide, k_name_cap), wide.substr(0, 600)); // 300 characters of two bytes
  EXPECT_EQ(capped_text(Json("x"), 1), "x");
  EXPECT_EQ(capped_text(Json(5), 10), std::nullopt);
  EXPECT_EQ(capped_text(Json::array({"x"}), 10), std::nullopt);
}

TEST(AnswerLimits, RateLimitKeepsThreeShortMembers) {
  const struct {
    Json rate;
    Json kept;
  } cases[] = {
      {Json{{"cost", 1}, {"remaining", 4999}, {"resetAt", "2026-12-16T09:46:00Z"}, {"limit", 5000}, {"used", 1}},
       Json{{"cost", 1}, {"remaining", 4999}, {"resetAt", "2026-12-16T09:46:00Z"}}},
      {Json{{"remaining", 2.5}, {"extra", Json::array({Json::array({Json::array()})})}}, Json{{"remaining", 2.5}}},
      {Json{{"cost", Json::object()}, {"remaining", nullptr}, {"resetAt", true}}, Json::object()},
      {Json{{"resetAt", std::string(65, 'x')}, {"cost", std::string(64, '1')}}, Json{{"cost", std::string(64, '1')}}},
      {Json::array({1, 2}), nullptr},
      {Json("x"), nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kept_rate_limit(c.rate), c.kept) << c.rate.dump();
  }
}

} // namespace
} // namespace vantle
