#include "util/files.h"

#include <set>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

TEST(Files, RandomHexIsHexOfTheLengthAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string hex = random_hex(8);
    ASSERT_EQ(hex.size(), 16u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    seen.insert(hex);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Files, SizeLimitTexts) {
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {4u << 20, "larger than 4 MiB"},
      {3u << 10, "larger than 3 KiB"},
      {1000, "larger than 1000 bytes"},
      {(1u << 20) + 1024, "larger than 1025 KiB"},
  };
  for (const auto& [limit, text] : cases) {
    EXPECT_EQ(size_limit_text(limit), text);
  }
}

TEST(Files, ReadRegularFileStopsAtTheLimit) {
  test::TempDir dir;
  const fs::path p = dir / "f";
  for (const auto& [text, readable] :
       std::vector<std::pair<std::string, bool>>{{"", true}, {"0123456789", true}, {"0123456789a", false}}) {
    test::write_file(p, text);
    Result<std::string, FileReadError> read = read_regular_file(p, 10);
    EXPECT_EQ(read.ok(), readable) << text;
    if (read) {
      EXPECT_EQ(*read, text);
    } else {
      EXPECT_EQ(read.error().reason, "larger than 10 bytes");
      EXPECT_EQ(regular_file_problem(p, 10)->reason, "larger than 10 bytes");
    }
  }
}

TEST(Files, NewFilesAreExclusiveAndExactlyTheirMode) {
  test::TempDir dir;
  test::ScopedUmask umask(0277); // would leave the owner without write
  const fs::path p = dir / "new";
  ASSERT_TRUE(write_new_file(p, "text", 0600));
  EXPECT_EQ(test::permissions_of(p), 0600u);
  EXPECT_EQ(test::read_file(p), "text");

  Status again = write_new_file(p, "other", 0600);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "cannot write " + p.string() + ": File exists");
  EXPECT_EQ(test::read_file(p), "text");

  const fs::path link = dir / "link";
  fs::create_symlink(dir / "elsewhere", link);
  ASSERT_FALSE(write_new_file(link, "x", 0600));
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

} // namespace
// The daemon's many small files are created with their mode and never
// changed after: a umask may only narrow it, never widen it.
TEST(Files, PrivateNewFilesNeverOpenToOthers) {
  struct Case {
    unsigned umask;
    unsigned mode;
  };
  for (const Case c : {Case{0, 0600}, Case{022, 0600}, Case{077, 0600}, Case{0277, 0400}}) {
    SCOPED_TRACE(c.umask);
    test::TempDir dir;
    test::ScopedUmask umask(c.umask);
    const fs::path p = dir / "new";
    ASSERT_TRUE(write_new_private_file(p, "text", 0600));
    EXPECT_EQ(test::permissions_of(p), c.mode);
    EXPECT_EQ(test::read_file(p), "text");
    Status again = write_new_private_file(p, "other", 0600);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "cannot write " + p.string() + ": File exists");
    const fs::path link = dir / "link";
    fs::create_symlink(dir / "elsewhere", link);
    ASSERT_FALSE(write_new_private_file(link, "x", 0600));
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  }
}

// Names are drawn from a per-thread pool: every call gives fresh bytes, of
// the length asked, in small and large requests alike.
TEST(Files, RandomHexOfEverySizeNeverRepeats) {
  std::set<std::string> seen;
  for (std::size_t bytes : {std::size_t{8}, std::size_t{1}, std::size_t{64}, std::size_t{65}, std::size_t{300}}) {
    for (int i = 0; i < 200; ++i) {
      const std::string hex = random_hex(bytes);
      ASSERT_EQ(hex.size(), bytes * 2);
      EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
      if (bytes >= 8) {
        EXPECT_TRUE(seen.insert(hex).second) << hex;
      }
    }
  }
}

} // namespace vantle
