#include "cli/wait_progress.h"

#include <cmath>

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace vantle {
namespace {

TEST(WaitProgress, ShortDurations) {
  const std::pair<double, const char*> cases[] = {
      {0, "0s"},     {0.9, "0s"},   {-5, "0s"},       {std::nan(""), "0s"}, {1, "1s"},       {59.9, "59s"},
      {60, "1m00s"}, {61, "1m01s"}, {3599, "59m59s"}, {3600, "1h00m"},      {3660, "1h01m"}, {90000, "25h00m"},
  };
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(short_duration(seconds), text) << seconds;
  }
  EXPECT_EQ(progress_text("green", "acme/web#1", std::nullopt, std::nullopt, 2.2),
            "waiting for green, 3s left: acme/web#1: no data yet");
  EXPECT_EQ(progress_text("checks,green", "acme/web#1", "acme/web#1 OPEN checks=PENDING", 75.5, 3600),
            "waiting for checks,green, 1h00m left: acme/web#1 OPEN checks=PENDING  (1m15s old)");
}

// Only a terminal gets the line: rewritten with a carriage return, cut to the
// width (by characters, never inside one), control characters blanked, and
// removed only when one is shown.
TEST(WaitProgress, DrawsOnlyOnATerminal) {
  test::StringOutput plain;
  WaitProgress quiet(plain);
  quiet.show("waiting");
  quiet.clear();
  EXPECT_EQ(plain.text(), "");

  const struct {
    std::size_t columns;
    std::string text;
    std::string drawn;
  } cases[] = {
      {80, "waiting for green", "\rwaiting for green\x1b[K"},
      {6, "waiting", "\rwaiti\x1b[K"},
      {4, "h\xc3\xa9\xc3\xa9\xc3\xa9", "\rh\xc3\xa9\xc3\xa9\x1b[K"}, // three characters of two bytes each
      {80, "a\nb\tc\x1b[2Jd", "\ra\\x0ab\\x09c\\x1b[2Jd\x1b[K"},     // controls shown, never obeyed
      {1, "abc", "\ra\x1b[K"},
      {0, "abc", "\ra\x1b[K"},
  };
  for (const auto& c : cases) {
    test::TerminalOutput terminal(c.columns);
    WaitProgress progress(terminal);
    progress.clear(); // nothing shown yet: nothing to remove
    progress.show(c.text);
    EXPECT_EQ(terminal.text(), c.drawn) << c.text;
    progress.clear();
    progress.clear();
    EXPECT_EQ(terminal.text(), c.drawn + "\r\x1b[K") << c.text;
  }
}

} // namespace
} // namespace vantle
