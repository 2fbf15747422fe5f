#include "daemon/loop.h"

#include <functional>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "store/paths.h"
#include "support/fakes.h"
#include "support/temp.h"

namespace vantle {
namespace {

void touch_at(const std::filesystem::path& path, double t) {
  test::write_file(path, "");
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(t);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A poll that began at wall time t0 and monotonic time m0, with the nudge
// file as `nudge` says it was then.
PollStart started(double t0, double m0, std::optional<double> nudge = std::nullopt) { return PollStart{m0, t0, nudge}; }

TEST(Nudge, ServedOnlyWhenNewerThanThePollAndFifteenSecondsLater) {
  test::TestHome home;
  state_home();
  const double t0 = 1'700'000'000.0;
  const double m0 = 5'000.0;
  touch_at(nudge_path(), t0 - 1);
  const PollStart start = started(t0, m0, t0 - 1);
  EXPECT_FALSE(take_nudge(start, m0 + 60));
  EXPECT_TRUE(std::filesystem::exists(nudge_path())); // an old nudge is neither served nor deleted
  touch_at(nudge_path(), t0 + 5);
  EXPECT_FALSE(take_nudge(start, m0 + 14.9));
  EXPECT_TRUE(take_nudge(start, m0 + 15));
  EXPECT_FALSE(std::filesystem::exists(nudge_path()));
  EXPECT_FALSE(take_nudge(start, m0 + 30));
}

// Two hosts' loops: the one that serves a nudge deletes the file, and the
// other still wakes for it, fifteen seconds after its own poll began.
TEST(Nudge, ServedByOneHostsLoopWakesTheOther) {
  test::TestHome home;
  state_home();
  test::FakeClock clock(1'700'000'000.0);
  const PollStart first = mark_poll_start(clock);
  clock.advance(5);
  const PollStart second = mark_poll_start(clock);
  touch_at(nudge_path(), clock.now() + 1);
  EXPECT_TRUE(take_nudge(first, first.monotonic + 15));
  EXPECT_FALSE(std::filesystem::exists(nudge_path()));
  EXPECT_FALSE(take_nudge(second, second.monotonic + 10)); // not fifteen seconds yet
  EXPECT_TRUE(take_nudge(second, second.monotonic + 15));
  // A poll that began after the nudge was served has nothing to serve.
  const PollStart later = mark_poll_start(clock);
  EXPECT_FALSE(take_nudge(later, later.monotonic + 30));
}

// The wall clock set back after the poll began: a command's touch carries a
// time before the poll's start, and still asks for a poll. The 15 seconds
// count on the monotonic clock.
TEST(Nudge, AClockSetBackHidesNoNudge) {
  test::TestHome home;
  state_home();
  const double t0 = 1'700'000'000.0;
  const double m0 = 5'000.0;
  struct Case {
    const char* name;
    std::optional<double> before;  // the nudge's mtime when the poll began
    std::optional<double> touched; // its mtime now; none: no file
    bool served;
  };
  const std::vector<Case> cases = {
      {"touched after a step back of an hour, no nudge before", std::nullopt, t0 - 3600, true},
      {"touched again after a step back, an old nudge before", t0 - 7200, t0 - 3600, true},
      {"an old nudge left as it was", t0 - 7200, t0 - 7200, false},
      {"no nudge at all", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(nudge_path());
    if (c.touched) {
      touch_at(nudge_path(), *c.touched);
    }
    const PollStart start = started(t0, m0, c.before);
    EXPECT_FALSE(take_nudge(start, m0 + 14)) << c.name;
    EXPECT_EQ(take_nudge(start, m0 + 15), c.served) << c.name;
  }
}

TEST(Nudge, AnythingButARegularFileIsRemovedAndNotServed) {
  test::TestHome home;
  state_home();
  const double t0 = 1'700'000'000.0;
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"FIFO", [] { ASSERT_EQ(::mkfifo(nudge_path().c_str(), 0600), 0); }},
      {"link",
       [&] {
         touch_at(home.root() / "target", t0 + 5);
         std::filesystem::create_symlink(home.root() / "target", nudge_path());
       }},
  };
  for (const auto& [name, plant] : cases) {
    plant();
    EXPECT_FALSE(take_nudge(started(t0, 0), 60)) << name;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(nudge_path()))) << name;
  }
  EXPECT_TRUE(std::filesystem::exists(home.root() / "target"));
}

TEST(Nudge, ThePollStartNotesTheNudgeAsItIs) {
  test::TestHome home;
  state_home();
  test::FakeClock clock(1'700'000'000.0);
  EXPECT_FALSE(mark_poll_start(clock).nudge);
  touch_at(nudge_path(), 1'600'000'000.0);
  const PollStart start = mark_poll_start(clock);
  EXPECT_EQ(start.nudge, 1'600'000'000.0);
  EXPECT_EQ(start.wall, clock.now());
  EXPECT_EQ(start.monotonic, clock.monotonic());
}

TEST(Loop, TicksUntilTheIntervalOrANudge) {
  test::TestHome home;
  state_home();
  test::FakeClock clock(1'700'000'000.0);
  DaemonState state;
  state.config.interval = 60;
  std::vector<double> polls;
  const PollFunction poll = [&](DaemonState&) -> PollResult {
    polls.push_back(clock.now());
    if (polls.size() == 1) {
      touch_at(nudge_path(), clock.now() + 5);
    }
    return PollOutcome{};
  };
  run_loop(
      state, clock, poll, [](std::string_view) {}, [&] { return polls.size() < 3; });
  ASSERT_EQ(polls.size(), 3u);
  // The nudge touched 5 s after the first poll is served at the first tick
  // 15 s after its start; the next poll waits out the whole interval.
  EXPECT_DOUBLE_EQ(polls[1] - polls[0], 16);
  EXPECT_DOUBLE_EQ(polls[2] - polls[1], 60);
  for (double s : clock.sleeps) {
    EXPECT_EQ(s, 2);
  }
}

// The wall clock stepped while the daemon waits: the interval and the nudge
// go by the monotonic clock, so the next poll comes on time either way.
TEST(Loop, SettingTheClockNeitherStopsNorHurriesThePolls) {
  struct Case {
    const char* name;
    double step;         // seconds the wall clock jumps after the first poll
    bool nudge;          // a command touches the nudge 5 s after the step
    double second_after; // monotonic seconds from the first poll to the second
  };
  const std::vector<Case> cases = {
      {"set back an hour", -3600, false, 60},
      {"set back an hour, then nudged", -3600, true, 16},
      {"set forward a day", 86400, false, 60},
      {"set forward a day, then nudged", 86400, true, 16},
  };
  for (const Case& c : cases) {
    test::TestHome home;
    state_home();
    test::FakeClock clock(1'700'000'000.0);
    DaemonState state;
    state.config.interval = 60;
    std::vector<double> polls;
    const PollFunction poll = [&](DaemonState&) -> PollResult {
      polls.push_back(clock.monotonic());
      if (polls.size() == 1) {
        clock.step(c.step);
        if (c.nudge) {
          touch_at(nudge_path(), clock.now() + 5);
        }
      }
      return PollOutcome{};
    };
    run_loop(
        state, clock, poll, [](std::string_view) {}, [&] { return polls.size() < 2; });
    ASSERT_EQ(polls.size(), 2u) << c.name;
    EXPECT_DOUBLE_EQ(polls[1] - polls[0], c.second_after) << c.name;
  }
}

TEST(Loop, ZeroIntervalStillTicks) {
  test::TestHome home;
  test::FakeClock clock(1'700'000'000.0);
  DaemonState state;
  state.config.interval = 0;
  int polls = 0;
  run_loop(
      state, clock,
      [&](DaemonState&) -> PollResult {
        ++polls;
        return PollOutcome{};
      },
      [](std::string_view) {}, [&] { return polls < 3; });
  EXPECT_EQ(clock.sleeps.size(), 3u); // one tick after every poll
}

} // namespace
} // namespace vantle
