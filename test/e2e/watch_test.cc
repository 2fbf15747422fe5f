// `vantle watch` and `vantle unwatch` run as an agent runs them.
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/binary.h"
#include "support/git.h"
#include "support/temp.h"
#include "util/json.h"

namespace vantle::test {
namespace {

namespace fs = std::filesystem;

class WatchCommand : public ::testing::Test {
protected:
  TempDir dir;
  fs::path state = dir.path() / "state";
  fs::path list = state / "watch.json";
  fs::path nudge = state / "nudge";

  RunOptions options() const {
    RunOptions o;
    o.env["VANTLE_HOME"] = state.string();
    o.env["VANTLE_CONFIG"] = (dir.path() / "config.toml").string();
    o.env["HOME"] = dir.path().string();
    o.env["VANTLE_CALLER"] = "agent-7"; // watch records "cli" whoever asks
    return o;
  }

  RunResult vantle(const std::vector<std::string>& args) const { return run_vantle(args, options()); }

  ino_t inode(const fs::path& path) const {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_ino;
  }

  // The written entry of a PR that watch added: its times come from the clock.
  std::string entry_text(const std::string& key) const {
    const Json json = Json::parse(read_file(list));
    const Json& entry = json.at(key);
    return fmt::format("  \"{}\": {{\n    \"added_at\": {},\n    \"by\": \"cli\",\n    \"last_asked\": {}\n  }}", key,
                       entry.at("added_at").get<std::int64_t>(), entry.at("last_asked").get<std::int64_t>());
  }
};

TEST_F(WatchCommand, AddsEachPrPrintsItAndNudges) {
  RunResult r = vantle({"watch", " https://github.com/acme/web/pull/12/files ", "c/d#2", "acme/web#12"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "watching acme/web#12\nwatching c/d#2\nwatching acme/web#12\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::is_regular_file(nudge));
  EXPECT_EQ(fs::file_size(nudge), 0u);
  EXPECT_EQ(read_file(list), "{\n" + entry_text("acme/web#12") + ",\n" + entry_text("c/d#2") + "\n}");

  RunResult gone = vantle({"unwatch", "acme/web#12"});
  EXPECT_EQ(gone.status, 0);
  EXPECT_EQ(gone.out, "");
  EXPECT_EQ(gone.err, "");
  EXPECT_EQ(read_file(list), "{\n" + entry_text("c/d#2") + "\n}");
}

TEST_F(WatchCommand, StopsAtTheFirstBadReferenceWithoutNudging) {
  RunResult r = vantle({"watch", "a/b#1", "nonsense", "c/d#2"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "watching a/b#1\n");
  EXPECT_EQ(r.err, "vantle: cannot read 'nonsense' as a pull request (try a URL or owner/repo#N)\n");
  EXPECT_EQ(read_file(list), "{\n" + entry_text("a/b#1") + "\n}");
  EXPECT_FALSE(fs::exists(nudge));
}

TEST_F(WatchCommand, WithoutReferencesOnlyNudges) {
  RunResult r = vantle({"watch"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::exists(nudge));
  EXPECT_FALSE(fs::exists(list));
}

TEST_F(WatchCommand, UnwatchParsesEverythingBeforeChangingAnything) {
  ASSERT_EQ(vantle({"watch", "a/b#1"}).status, 0);
  fs::remove(nudge);
  const std::string before = read_file(list);
  const ino_t before_inode = inode(list);

  RunResult bad = vantle({"unwatch", "a/b#1", "nonsense"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "vantle: cannot read 'nonsense' as a pull request (try a URL or owner/repo#N)\n");
  EXPECT_EQ(read_file(list), before);
  EXPECT_EQ(inode(list), before_inode); // not even rewritten

  RunResult absent = vantle({"unwatch", "x/y#9"});
  EXPECT_EQ(absent.status, 0);
  EXPECT_EQ(absent.out, "");
  EXPECT_EQ(read_file(list), before);
  EXPECT_NE(inode(list), before_inode); // rewritten unchanged
  EXPECT_FALSE(fs::exists(nudge));
}

TEST_F(WatchCommand, ReportsALockFileThatCannotBeOpened) {
  fs::create_directories(state / "watch.lock");
  RunResult r = vantle({"watch", "a/b#1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vantle: cannot open " + (state / "watch.lock").string() + ": Is a directory\n");
  EXPECT_FALSE(fs::exists(nudge));

  RunResult un = vantle({"unwatch", "a/b#1"});
  EXPECT_EQ(un.status, 2);
  EXPECT_EQ(un.err, "vantle: cannot open " + (state / "watch.lock").string() + ": Is a directory\n");
}

TEST_F(WatchCommand, BareNumbersNeedAGitHubCheckout) {
  const fs::path checkout = dir.path() / "web";
  make_checkout(checkout, "git@github.com:Acme/Web.git");
  fs::create_directories(checkout / "src");
  RunOptions inside = options();
  inside.cwd = (checkout / "src").string();
  RunResult r = run_vantle({"watch", "#12", "13"}, inside);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "watching Acme/Web#12\nwatching Acme/Web#13\n");

  RunOptions outside = options();
  outside.cwd = dir.path().string();
  RunResult no = run_vantle({"watch", "12"}, outside);
  EXPECT_EQ(no.status, 2);
  EXPECT_EQ(no.err, "vantle: '12' is a bare number but the current directory is not a GitHub checkout\n");
}

TEST_F(WatchCommand, NicknamesFromAliasesAndCloneRoots) {
  const fs::path code = dir.path() / "code";
  make_checkout(code / "work" / "Web-App", "https://github.com/acme/Web-App.git");
  write_file(dir.path() / "config.toml", "clone_roots = [\"~/code\"]\n[aliases]\nSite = \"acme/site\"\n");
  RunResult r = vantle({"watch", "web-app # 3", "SITE#4"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "watching acme/Web-App#3\nwatching acme/site#4\n");
  EXPECT_EQ(read_file(state / "repos.json"), "{\n  \"web-app\": \"acme/Web-App\"\n}");

  RunResult unknown = vantle({"watch", "Nope#1"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "vantle: unknown repo nickname 'Nope': add it to [aliases] in the vantle config\n");
}

TEST_F(WatchCommand, ConcurrentWatchersNeverLoseAnEntry) {
  constexpr int k_processes = 20;
  constexpr int k_refs = 3;
  constexpr int k_rounds = 3;
  std::set<std::string> expected;
  for (int round = 0; round < k_rounds; ++round) {
    std::vector<std::thread> runners;
    std::vector<int> statuses(k_processes, -1);
    for (int p = 0; p < k_processes; ++p) {
      std::vector<std::string> args{"watch"};
      for (int i = 0; i < k_refs; ++i) {
        const std::string key = fmt::format("o{}/r{}#{}", round, p, i);
        args.push_back(key);
        expected.insert(key);
      }
      runners.emplace_back([this, args, p, &statuses] { statuses[static_cast<std::size_t>(p)] = vantle(args).status; });
    }
    for (std::thread& t : runners) {
      t.join();
    }
    for (int status : statuses) {
      EXPECT_EQ(status, 0);
    }
    std::set<std::string> found;
    const Json written = Json::parse(read_file(list));
    for (const auto& [key, value] : written.items()) {
      found.insert(key);
    }
    ASSERT_EQ(found, expected) << "round " << round;
  }
}

} // namespace
} // namespace vantle::test
