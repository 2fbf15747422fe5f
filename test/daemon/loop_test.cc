#include "daemon/loop.h"

#include <functional>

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

TEST(Nudge, ServedOnlyWhenNewerThanThePollAndFifteenSecondsLater) {
  test::TestHome home;
  state_home();
  const double t0 = 1'700'000'000.0;
  touch_at(nudge_path(), t0 - 1);
  EXPECT_FALSE(take_nudge(t0, t0 + 60));
  EXPECT_TRUE(std::filesystem::exists(nudge_path())); // an old nudge is neither served nor deleted
  touch_at(nudge_path(), t0 + 5);
  EXPECT_FALSE(take_nudge(t0, t0 + 14.9));
  EXPECT_TRUE(take_nudge(t0, t0 + 15));
  EXPECT_FALSE(std::filesystem::exists(nudge_path()));
  EXPECT_FALSE(take_nudge(t0, t0 + 30));
}

TEST(Nudge, AnythingButARegularFileIsRemovedAndNotServed) {
  test::TestHome home;
  state_home();
  const double t0 = 1'700'000'000.0;
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"FIFO", [] { ASSERT_EQ(::mkfifo(nudge_path().c_str(), 0600), 0); }},
      {"link", [&] {
         touch_at(home.root() / "target", t0 + 5);
         std::filesystem::create_symlink(home.root() / "target", nudge_path());
       }},
  };
  for (const auto& [name, plant] : cases) {
    plant();
    EXPECT_FALSE(take_nudge(t0, t0 + 60)) << name;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(nudge_path()))) << name;
  }
  EXPECT_TRUE(std::filesystem::exists(home.root() / "target"));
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
  run_loop(state, clock, poll, [](std::string_view) {}, [&] { return polls.size() < 3; });
  ASSERT_EQ(polls.size(), 3u);
  // The nudge touched 5 s after the first poll is served at the first tick
  // 15 s after its start; the next poll waits out the whole interval.
  EXPECT_DOUBLE_EQ(polls[1] - polls[0], 16);
  EXPECT_DOUBLE_EQ(polls[2] - polls[1], 60);
  for (double s : clock.sleeps) {
    EXPECT_EQ(s, 2);
  }
}

TEST(Loop, ZeroIntervalStillTicks) {
  test::TestHome home;
  test::FakeClock clock(1'700'000'000.0);
  DaemonState state;
  state.config.interval = 0;
  int polls = 0;
  run_loop(
      state, clock, [&](DaemonState&) -> PollResult { ++polls; return PollOutcome{}; }, [](std::string_view) {},
      [&] { return polls < 3; });
  EXPECT_EQ(clock.sleeps.size(), 3u); // one tick after every poll
}

} // namespace
} // namespace vantle
