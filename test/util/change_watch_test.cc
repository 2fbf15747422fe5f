// The system's change notification on a real directory. The waits are long
// only to catch a hang: every case that should wake has its event queued
// before it waits.
#include "util/change_watch.h"

#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

#include "support/temp.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

constexpr double k_hang = 60;

#if defined(__linux__)
TEST(ChangeWatch, ARecordRenamedIntoPlaceWakesTheWait) {
  test::TempDir dir;
  SystemChangeWatchSource source;
  std::unique_ptr<ChangeWatch> watch = source.watch(dir.path(), "acme__web__12.json");
  ASSERT_NE(watch, nullptr);
  test::write_file(dir / ".tmp-1", "{}");
  fs::rename(dir / ".tmp-1", dir / "acme__web__12.json");
  EXPECT_TRUE(watch->wait(k_hang));
  // The event is used up: the next wait times out.
  EXPECT_FALSE(watch->wait(0.05));
}

TEST(ChangeWatch, OtherEntriesOfTheFolderDoNotEndTheWaitEarly) {
  test::TempDir dir;
  SystemChangeWatchSource source;
  std::unique_ptr<ChangeWatch> watch = source.watch(dir.path(), "acme__web__12.json");
  ASSERT_NE(watch, nullptr);
  test::write_file(dir / "acme__web__13.json", "{}");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(watch->wait(0.3));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}
#endif

TEST(ChangeWatch, NoFolderNoWatch) {
  test::TempDir dir;
  SystemChangeWatchSource source;
  EXPECT_EQ(source.watch(dir / "missing", "x.json"), nullptr);
}

} // namespace
} // namespace vantle
