#include "store/json_file.h"

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "store/paths.h"
#include "support/temp.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

TEST(JsonFile, AtomicWriteGivesThePrettyForm) {
  test::TestHome home;
  const fs::path target = state_home() / "watch.json";
  Json map = Json::object({{"b", 1}, {"a", Json::array()}});
  ASSERT_TRUE(write_json_atomic(target, map));
  EXPECT_EQ(read_file(target), "{\n  \"a\": [],\n  \"b\": 1\n}");
  ASSERT_TRUE(write_json_atomic(target, Json::object()));
  EXPECT_EQ(read_file(target), "{}");
  // Nothing is left beside the target.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(state_home())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"prs", "watch.json"}));
}

TEST(JsonFile, FailedWriteKeepsTheTargetAndLeavesNoTemporary) {
  test::TestHome home;
  // A directory in the target's place makes the rename fail.
  const fs::path target = state_home() / "daemon.json";
  fs::create_directories(target / "inside");
  Status s = write_json_atomic(target, Json::object({{"pid", 1}}));
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("daemon.json"), std::string::npos) << s.error().message;
  EXPECT_FALSE(fs::exists(fs::path(target.string() + "." + std::to_string(::getpid()) + ".tmp")));
  EXPECT_TRUE(fs::is_directory(target / "inside"));

  Status missing_dir = write_json_atomic(home.root() / "no/such/dir/x.json", Json::object());
  ASSERT_FALSE(missing_dir);
  EXPECT_NE(missing_dir.error().message.find("No such file or directory"), std::string::npos);
}

TEST(JsonFile, ReadRules) {
  test::TestHome home;
  const fs::path p = home.root() / "x.json";
  EXPECT_FALSE(read_json_file(p)); // missing
  const std::vector<std::pair<std::string, bool>> cases = {
      {"{\"a\": 1}", true},
      {"  [1]\n", true},
      {"", false},
      {"{\"a\": 1", false},
      {"{} {}", false},
      {"{\"a\":1,\"a\":2}", false},
      {std::string("{}\0", 3), false},
  };
  for (const auto& [text, readable] : cases) {
    write_file(p, text);
    EXPECT_EQ(read_json_file(p).has_value(), readable) << text;
  }
  EXPECT_FALSE(read_json_file(home.root())); // a directory
}

TEST(JsonFile, StateFilesAreReadOnlyWhenRegularAndSmall) {
  test::TestHome home;
  const fs::path p = home.root() / "x.json";
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::optional<std::string> reason; // nothing: readable
    bool missing = false;
  };
  const std::vector<Case> cases = {
      {"missing", [] {}, "No such file or directory", true},
      {"a small file", [&] { write_file(p, "{}"); }, std::nullopt},
      {"exactly the limit",
       [&] {
         write_file(p, "");
         fs::resize_file(p, k_max_state_file_bytes);
       },
       std::nullopt},
      {"one byte over",
       [&] {
         write_file(p, "");
         fs::resize_file(p, k_max_state_file_bytes + 1);
       },
       "larger than 4 MiB"},
      {"a sparse 2 GiB file",
       [&] {
         write_file(p, "{}");
         fs::resize_file(p, std::uintmax_t{2} << 30);
       },
       "larger than 4 MiB"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"a directory", [&] { fs::create_directories(p); }, "not a regular file"},
      {"a link to a FIFO",
       [&] {
         ASSERT_EQ(::mkfifo((home.root() / "fifo").c_str(), 0600), 0);
         fs::create_symlink(home.root() / "fifo", p);
       },
       "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(p);
    fs::remove_all(home.root() / "fifo");
    c.plant();
    Result<std::string, FileReadError> read = read_state_file(p);
    const std::optional<std::string> problem = state_file_problem(p);
    if (!c.reason) {
      EXPECT_TRUE(read);
      EXPECT_FALSE(problem) << *problem;
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().reason, *c.reason);
    EXPECT_EQ(read.error().missing, c.missing);
    EXPECT_FALSE(read_file_text(p));
    EXPECT_FALSE(read_json_file(p));
    if (c.missing) {
      EXPECT_FALSE(problem);
    } else {
      EXPECT_EQ(problem, "cannot read " + p.string() + ": " + *c.reason);
    }
  }
}

TEST(JsonFile, AtomicWritesArePrivateAndFollowNoPlantedLink) {
  test::TestHome home;
  test::ScopedUmask umask(0);
  const fs::path target = state_home() / "watch.json";
  const fs::path victim = home.root() / "victim";
  write_file(victim, "precious");
  // The name older versions used, predictable from the process id.
  fs::create_symlink(victim, target.string() + "." + std::to_string(::getpid()) + ".tmp");
  ASSERT_TRUE(write_json_atomic(target, Json::object({{"a", 1}})));
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(read_file(target), "{\n  \"a\": 1\n}");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
  EXPECT_EQ(test::permissions_of(target), 0600u);
}

TEST(JsonFile, TemporaryNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"watch.json.4242.0123456789abcdef.tmp", true},
      {"a__r__1.json.999.tmp", true},
      {"x.tmp", true},
      {".tmp", false},
      {"watch.json", false},
      {"tmp", false},
      {"x.tmp.json", false},
  };
  for (const auto& [name, temporary] : cases) {
    EXPECT_EQ(is_temporary_name(name), temporary) << name;
  }
}

TEST(JsonFile, PrRecordListing) {
  test::TestHome home;
  const fs::path prs = state_home() / "prs";
  for (const char* name : {"acme__web__9.json", "acme__web__10.json", "b__r__2.json", "a__r__1.json.999.tmp",
                           "notes.txt", ".json", "x.JSON"}) {
    write_file(prs / name, "{}");
  }
  fs::create_directories(prs / "x.json");
  std::vector<std::string> names;
  for (const fs::path& p : list_pr_record_files()) {
    names.push_back(p.filename().string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"acme__web__10.json", "acme__web__9.json", "b__r__2.json", "x.json"}));

  fs::remove_all(prs);
  test::ScopedEnv elsewhere("VANTLE_HOME", (home.root() / "file").string());
  write_file(home.root() / "file", "not a directory");
  EXPECT_TRUE(list_pr_record_files().empty());
}

} // namespace
} // namespace vantle
