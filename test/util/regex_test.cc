#include "util/regex.h"

#include <chrono>

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(Regex, LeftmostMatchWithItsGroups) {
  const Regex regex(R"((\d+)-(\w+)(x)?)");
  const std::string subject = "ab 12-cd 34-ef";
  const std::optional<Regex::Match> match = regex.search(subject);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->group(0), "12-cd");
  EXPECT_EQ(match->group(0).data(), subject.data() + 3); // a view into the subject
  EXPECT_EQ(match->group(1), "12");
  EXPECT_EQ(match->group(2), "cd");
  ASSERT_EQ(match->groups.size(), 4u);
  EXPECT_FALSE(match->groups[3]);

  // What comes before the match still counts for \b, ^ and lookbehind.
  const std::tuple<std::string, bool, std::string, std::optional<std::size_t>> cases[] = {
      {R"(\bfoo)", false, "xfoo foo", 5},   {R"((?<=a)b)", false, "bab", 2},
      {"^b", false, "a\nb", std::nullopt},  {"^b", true, "a\nb", 2},
      {"(?m)^b", false, "a\nb", 2},         {R"(\w+)", false, "  héllo wörld", 2},
      {R"(\s+)", false, "a\u00a0b", 1},     {"", false, "abc", 0},
      {"b", false, "\xff b", std::nullopt}, // ill-formed UTF-8
      {"b", false, "ab\xc3", std::nullopt},
  };
  for (const auto& [pattern, multiline, text, at] : cases) {
    const std::optional<Regex::Match> m = Regex(pattern, multiline).search(text);
    EXPECT_EQ(m ? std::optional<std::size_t>(static_cast<std::size_t>(m->group(0).data() - text.data())) : std::nullopt,
              at)
        << pattern << " in " << text;
  }
}

TEST(Regex, MalformedPatternsNeverMatch) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"a)|(b", std::nullopt}, {"(a", std::nullopt},    {"a)", std::nullopt}, {"[a", std::nullopt},
      {R"(a\)b)", "a)b"},      {"a[)]b", "a)b"},        {"[]()]", ")"},       {"[^]()]x", "ax"},
      {R"(\Q)(\E)", ")("},     {"[[:alpha:])]+", "a)"},
  };
  for (const auto& [pattern, matches] : cases) {
    const Regex regex(pattern);
    EXPECT_EQ(regex.compiled(), matches.has_value()) << pattern;
    const std::optional<Regex::Match> m = regex.search("a)(b ax a)b");
    EXPECT_EQ(m ? std::optional<std::string>(m->group(0)) : std::nullopt, matches) << pattern;
  }
}

// The match limit covers the whole search: a pattern that scans to the end
// of the line from every one of a million starts gives up instead of
// running for hours, and so does a catastrophic pattern.
TEST(Regex, HostileSubjectsEndQuickly) {
  std::string line;
  while (line.size() < 5'000'000) {
    line += "( gh a ";
  }
  std::string sleeping = line;
  sleeping.append("\nsleeping");
  std::string catastrophic(40, 'a');
  catastrophic.push_back('b');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(\(\s*gh\b[^\n|;&]*--watch)", line},
      {R"((?:^|\()\s*gh\b[\s\S]*\bsleep\b)", sleeping},
      {"(a+)+$", catastrophic},
  };
  for (const auto& [pattern, subject] : cases) {
    const Regex regex(pattern);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(regex.search(subject)) << pattern;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), 30.0) << pattern; // a hang, not a speed goal
  }
}

} // namespace
} // namespace vantle
