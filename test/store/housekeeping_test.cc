#include "store/housekeeping.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "store/paths.h"
#include "store/pr_record.h"
#include "support/temp.h"

namespace vantle {
namespace {

constexpr std::int64_t k_now = 1'700'000'000;

void set_mtime(const std::filesystem::path& path, std::int64_t age, bool of_link = false) {
  const timespec times[2] = {{k_now - age, 0}, {k_now - age, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, of_link ? AT_SYMLINK_NOFOLLOW : 0), 0) << path;
}

// A link is judged by its own time, not its target's, and is removed itself.
TEST(Housekeeping, ATemporaryLinkIsJudgedAndRemovedByItself) {
  test::TempDir dir;
  const std::filesystem::path target = dir / "target.json";
  test::write_file(target, "x");
  set_mtime(target, 7200);
  struct Case {
    const char* name;
    std::int64_t link_age;
    bool kept;
  };
  const std::vector<Case> cases = {{"old.json.1.aa.tmp", 7200, false}, {"young.json.2.bb.tmp", 60, true}};
  for (const Case& c : cases) {
    std::filesystem::create_symlink(target, dir / c.name);
    set_mtime(dir / c.name, c.link_age, true);
  }
  test::write_file(dir / ".tmp", "x"); // no name before the suffix: not a temporary
  set_mtime(dir / ".tmp", 7200);
  remove_stale_temporaries(dir.path(), static_cast<double>(k_now));
  for (const Case& c : cases) {
    EXPECT_EQ(std::filesystem::is_symlink(dir / c.name), c.kept) << c.name;
  }
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_TRUE(std::filesystem::exists(dir / ".tmp"));
}

TEST(Housekeeping, PrRecordsGoWhenClosedOrRefusedOnlyForADayAndTheirRefIsOurs) {
  test::TestHome home;
  struct Case {
    PrRef ref;
    std::optional<std::int64_t> closed_age;
    std::optional<std::int64_t> refused_age;
    bool has_summary;
    bool kept;
  };
  const std::vector<Case> cases = {
      {{"acme", "web", 1}, 86401, std::nullopt, true, false},
      {{"acme", "web", 2}, 86399, std::nullopt, true, true},
      {{"acme", "web", 3}, std::nullopt, 86401, false, false},
      {{"acme", "web", 4}, std::nullopt, 86399, false, true},
      {{"acme", "web", 5}, std::nullopt, 86401 * 3, true, true},  // refused, but GitHub answered before
      {{"other", "web", 6}, 86401 * 3, std::nullopt, true, true}, // pr_of leaves it alone
  };
  for (const Case& c : cases) {
    PrRecord record;
    record.ref = c.ref.text();
    record.summary.state = c.closed_age ? "CLOSED" : "OPEN";
    record.has_summary = c.has_summary;
    if (c.closed_age) {
      record.closed_seen_at = k_now - *c.closed_age;
    }
    if (c.refused_age) {
      record.refused = Refusal::of("no access", k_now - *c.refused_age);
    }
    ASSERT_TRUE(write_pr_record(c.ref, record));
  }
  std::vector<std::string> asked;
  housekeeping(static_cast<double>(k_now), [&asked](std::string_view text) -> std::optional<PrRef> {
    asked.emplace_back(text);
    if (text.starts_with("other/")) {
      return std::nullopt;
    }
    return PrRef{"acme", "web", static_cast<std::uint64_t>(text.back() - '0')};
  });
  for (const Case& c : cases) {
    EXPECT_EQ(std::filesystem::exists(pr_record_path(c.ref)), c.kept) << c.ref.text();
  }
  EXPECT_EQ(asked.size(), 3u); // only the records old enough to go are named
}

TEST(Housekeeping, StaleTemporariesGoFromTheWaitersFolderToo) {
  test::TestHome home;
  const std::filesystem::path waiters = state_home() / "waiters";
  std::filesystem::create_directories(waiters);
  test::write_file(waiters / "42.json.42.ab.tmp", "x");
  set_mtime(waiters / "42.json.42.ab.tmp", 3601);
  test::write_file(waiters / "43.json", "x");
  set_mtime(waiters / "43.json", 86400);
  housekeeping(static_cast<double>(k_now), [](std::string_view) { return std::nullopt; });
  EXPECT_FALSE(std::filesystem::exists(waiters / "42.json.42.ab.tmp"));
  EXPECT_TRUE(std::filesystem::exists(waiters / "43.json"));
}

} // namespace
} // namespace vantle
