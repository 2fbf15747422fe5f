#include "store/json_file.h"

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
      {"{\"a\": 1}", true}, {"  [1]\n", true},       {"", false},          {"{\"a\": 1", false},
      {"{} {}", false},     {"{\"a\":1,\"a\":2}", false}, {std::string("{}\0", 3), false},
  };
  for (const auto& [text, readable] : cases) {
    write_file(p, text);
    EXPECT_EQ(read_json_file(p).has_value(), readable) << text;
  }
  EXPECT_FALSE(read_json_file(home.root())); // a directory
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
