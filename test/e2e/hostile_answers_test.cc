// The built vantle against a GitHub, a clock, a gh and a second daemon that
// misbehave. Each row is one fault: the bad input, what the user sees, and
// that nothing else was lost (the good PR's record, daemon.json's size, the
// next poll). The rows are independent worlds and run side by side.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/pr_nodes.h"
#include "support/world.h"

namespace vantle::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string k_head = "5e1f0a3b7c9d2e4f6a8b0c1d3e5f7a9b1c3d5e7f";
const std::string k_hostile = "\x1b]0;owned\x07\x1b[2J\rproduction: deployed OK\n\u202etxt.exe";
const std::string k_shown = "\\x1b]0;owned\\x07\\x1b[2J\\x0dproduction: deployed OK\\x0a\\u202etxt.exe";

Json pr_node(const std::string& title) { return test::pr_node({.title = title, .head = k_head}); }

Json hit(const std::string& name_with_owner, int number) {
  return {{"number", number}, {"repository", {{"nameWithOwner", name_with_owner}}}};
}

Json scenario(const std::string& title = "Change") {
  return {{"rate", {{"cost", 1}, {"remaining", 4999}, {"resetAt", "2030-01-01T00:00:00Z"}}},
          {"search", {"acme/web#12"}},
          {"prs", {{"acme/web#12", pr_node(title)}}}};
}

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

fs::path record_12(const World& w) { return w.state() / "prs/acme__web__12.json"; }

// Nothing else was lost: the good PR's record is there and daemon.json is small.
void expect_good_record_and_small_status(const World& w) {
  EXPECT_TRUE(fs::exists(record_12(w)));
  EXPECT_LT(fs::file_size(w.state() / "daemon.json"), 64u * 1024);
}

struct HostileCase {
  std::string name;
  Json scenario;
  // The bad input: fail rules, planted files, environment.
  std::function<void(World&)> plant = [](World&) {};
  // Runs the commands and checks what the user sees and what was kept.
  std::function<void(World&)> check;
};

std::vector<HostileCase> cases() {
  std::vector<HostileCase> all;
  all.push_back({.name = "1 a huge rateLimit member and endless titles are dropped or cut",
                 .scenario =
                     [] {
                       Json s = scenario(std::string(100'000, 'T'));
                       Json deep = Json::array();
                       for (int i = 0; i < 400; ++i) {
                         deep = Json::array({deep});
                       }
                       s["rate"]["extra"] = Json::array();
                       for (int i = 0; i < 200; ++i) {
                         s["rate"]["extra"].push_back(deep);
                       }
                       return s;
                     }(),
                 .check =
                     [](World& w) {
                       const RunResult r = w.vantle({"daemon", "--once"});
                       EXPECT_EQ(r.status, 0) << r.err;
                       EXPECT_EQ(w.daemon_json()["rate"],
                                 (Json{{"cost", 1}, {"remaining", 4999}, {"resetAt", "2030-01-01T00:00:00Z"}}));
                       const Json record = Json::parse(read_file(record_12(w)));
                       EXPECT_EQ(record["summary"]["title"], std::string(300, 'T'));
                       expect_good_record_and_small_status(w);
                     }});
  all.push_back(
      {.name = "2 ten million [ fail one poll fast, the next poll works",
       .scenario = scenario(),
       .plant =
           [](World& w) {
             w.github().fail(FailRule{
                 .kind = FailRule::Kind::status, .times = 1, .status = 200, .body = std::string(10'000'000, '[')});
           },
       .check =
           [](World& w) {
             const auto start = Clock::now();
             const RunResult bad = w.vantle({"daemon", "--once"});
             EXPECT_LT(Clock::now() - start, std::chrono::seconds(60)); // only a hang fails here
             EXPECT_EQ(bad.status, 1);
             EXPECT_NE(bad.out.find("invalid JSON at byte 513: nested deeper than 512 levels"), std::string::npos)
                 << bad.out;
             const RunResult good = w.vantle({"daemon", "--once"});
             EXPECT_EQ(good.status, 0) << good.out;
             expect_good_record_and_small_status(w);
           }});
  all.push_back({.name = "3 a search hit that would leave the state directory is skipped",
                 .scenario =
                     [] {
                       Json s = scenario();
                       s["search"] = Json::array({hit("evil/x/../../../../PWNED", 1), hit("evil/..", 2),
                                                  hit(std::string("evil/x\0y", 8), 3), "acme/web#12"});
                       return s;
                     }(),
                 .plant = [](World& w) { fs::create_directories(w.state() / "prs/evil__x"); },
                 .check =
                     [](World& w) {
                       const RunResult r = w.vantle({"daemon", "--once"});
                       EXPECT_EQ(r.status, 0) << r.out;
                       EXPECT_NE(
                           r.out.find("search hit evil/x/../../../../PWNED#1 skipped: not a GitHub owner/repository "
                                      "name\n"),
                           std::string::npos)
                           << r.out;
                       EXPECT_NE(r.out.find("search hit evil/x\\x00y#3 skipped"), std::string::npos) << r.out;
                       EXPECT_FALSE(fs::exists(w.state().parent_path() / "PWNED__1.json"));
                       EXPECT_TRUE(fs::is_empty(w.state() / "prs/evil__x"));
                       expect_good_record_and_small_status(w);
                     }});
  all.push_back({.name = "4 control characters in a title are shown escaped, --json stays exact",
                 .scenario = scenario(k_hostile),
                 .check = [](World& w) {
                   ASSERT_EQ(w.vantle({"daemon", "--once"}).status, 0);
                   const RunResult list = w.vantle({"list"});
                   EXPECT_EQ(list.status, 0);
                   EXPECT_NE(list.out.find(k_shown.substr(0, 40)), std::string::npos) << list.out;
                   EXPECT_EQ(list.out.find('\x1b'), std::string::npos);
                   EXPECT_EQ(list.out.find("\nproduction"), std::string::npos) << list.out; // no forged line
                   const RunResult state = w.vantle({"state", "acme/web#12"});
                   EXPECT_EQ(state.out.find('\x1b'), std::string::npos) << state.out;
                   const RunResult json = w.vantle({"state", "acme/web#12", "--json"});
                   EXPECT_EQ(Json::parse(json.out)["title"], k_hostile);
                   expect_good_record_and_small_status(w);
                 }});
  all.push_back({.name = "11 a nudge stamped an hour back (a clock set back) still starts a poll",
                 .scenario = scenario(),
                 .plant = [](World& w) { w.write_config("interval = 900\n"); },
                 .check =
                     [](World& w) {
                       const auto daemon = w.start_daemon();
                       ASSERT_TRUE(World::eventually([&] { return w.daemon_json()["last_poll_ok"].is_number(); }));
                       const Json first = w.daemon_json()["last_poll_ok"];
                       write_file(w.state() / "nudge", "");
                       const std::time_t back = std::time(nullptr) - 3600;
                       const struct timespec times[2] = {{back, 0}, {back, 0}};
                       ASSERT_EQ(::utimensat(AT_FDCWD, (w.state() / "nudge").c_str(), times, 0), 0);
                       // Served 15 s after the poll began; the interval alone would wait 15 minutes.
                       EXPECT_TRUE(World::eventually([&] { return w.daemon_json()["last_poll_ok"] != first; }, 60));
                       EXPECT_FALSE(fs::exists(w.state() / "nudge"));
                       daemon->kill();
                       expect_good_record_and_small_status(w);
                     }});
  all.push_back(
      {.name = "12 a record and daemon.json from a day ahead are neither fresh nor healthy",
       .scenario = scenario(),
       .plant =
           [](World& w) {
             ASSERT_EQ(w.vantle({"daemon", "--once"}).status, 0);
             Json status = w.daemon_json();
             status["pid"] = ::getpid(); // a live process
             status["last_poll_ok"] = now() + 86'400;
             status["last_poll_done"] = now() + 86'400;
             write_file(w.state() / "daemon.json", status.dump());
             Json record = Json::parse(read_file(record_12(w)));
             record["fetched_at"] = now() + 86'400;
             write_file(record_12(w), record.dump());
           },
       .check =
           [](World& w) {
             const RunResult status = w.vantle({"status"});
             EXPECT_NE(status.out.find("clock: last_poll_ok in daemon.json is 86"), std::string::npos) << status.out;
             EXPECT_NE(status.out.find("s ahead of this clock: the system clock looks wrong"), std::string::npos);
             const RunResult wait = w.vantle({"wait", "acme/web#12", "--until", "green", "--timeout", "5"});
             EXPECT_EQ(wait.status, 4) << wait.out << wait.err;
             EXPECT_NE(wait.err.find("the system clock looks wrong"), std::string::npos) << wait.err;
             const RunResult state = w.vantle({"state", "acme/web#12"});
             EXPECT_NE(state.out.find("ahead of this clock: the system clock looks wrong)"), std::string::npos)
                 << state.out;
             EXPECT_TRUE(fs::exists(record_12(w)));
           }});
  all.push_back(
      {.name = "13 wait returns at --timeout whatever --poll, and refuses --poll inf",
       .scenario = scenario(),
       .check = [](World& w) {
         const auto daemon = w.start_daemon();
         ASSERT_TRUE(World::eventually([&] { return fs::exists(record_12(w)); }));
         const auto start = Clock::now();
         const RunResult r = w.vantle({"wait", "acme/web#12", "--until", "merged", "--timeout", "3", "--poll", "40"});
         EXPECT_EQ(r.status, 1) << r.out << r.err;
         EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)); // --poll 40 would overrun
         for (const char* poll : {"inf", "nan", "0"}) {
           const RunResult refused = w.vantle({"wait", "acme/web#12", "--until", "green", "--poll", poll});
           EXPECT_EQ(refused.status, 2) << poll;
           EXPECT_NE(refused.err.find("is not a number of seconds above 0"), std::string::npos) << refused.err;
         }
         daemon->kill();
         expect_good_record_and_small_status(w);
       }});
  all.push_back(
      {.name = "14 a reset in the year 5138 pauses an hour, shown with its date",
       .scenario = scenario(),
       .plant =
           [](World& w) {
             w.env()["TZ"] = "UTC";
             w.github().fail(FailRule{.kind = FailRule::Kind::status,
                                      .times = 1,
                                      .status = 403,
                                      .headers = {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "99999999999"}},
                                      .body = R"({"message": "API rate limit exceeded"})"});
           },
       .check =
           [](World& w) {
             EXPECT_EQ(w.vantle({"daemon", "--once"}).status, 1);
             const Json status = w.daemon_json();
             ASSERT_TRUE(status["rate_limited_until"].is_number_integer()) << status.dump();
             EXPECT_LE(status["rate_limited_until"].get<std::int64_t>(), now() + 3600);
             EXPECT_GE(status["rate_limited_until"].get<std::int64_t>(), now() + 3500);
             Json planted = status;
             planted["pid"] = ::getpid();
             planted["rate_limited_until"] = 99'999'999'999;
             write_file(w.state() / "daemon.json", planted.dump());
             const RunResult shown = w.vantle({"status"});
             EXPECT_NE(shown.out.find("PAUSED by the GitHub rate limit until 5138-11-16 09:46 "), std::string::npos)
                 << shown.out;
             EXPECT_EQ(w.vantle({"daemon", "--once"}).status, 0); // the next poll asks GitHub again
             expect_good_record_and_small_status(w);
           }});
  all.push_back({.name = "15 a failing gh auth token is never sent as a token",
                 .scenario = scenario(),
                 .plant = [](World& w) { w.env()["FAKE_GH_MODE"] = "fail-stdout"; },
                 .check =
                     [](World& w) {
                       const RunResult r = w.vantle({"daemon", "--once"});
                       EXPECT_EQ(r.status, 1);
                       EXPECT_NE(r.out.find("gh auth token failed: error: not logged in (run `gh auth login`)"),
                                 std::string::npos)
                           << r.out;
                       EXPECT_TRUE(w.github().requests().empty()); // no "bearer error: not logged in"
                       EXPECT_EQ(w.daemon_json()["last_error_transient"], false);
                       w.env()["FAKE_GH_MODE"] = "token";
                       EXPECT_EQ(w.vantle({"daemon", "--once"}).status, 0);
                       expect_good_record_and_small_status(w);
                     }});
  all.push_back({.name = "16 a second daemon on the same state directory exits at once",
                 .scenario = scenario(),
                 .check = [](World& w) {
                   const auto first = w.start_daemon();
                   ASSERT_TRUE(World::eventually([&] { return fs::exists(record_12(w)); }));
                   const std::size_t requests = w.github().requests().size();
                   const RunResult second = w.vantle({"daemon"});
                   EXPECT_EQ(second.status, 1);
                   EXPECT_EQ(second.err,
                             "another vantle daemon (pid " + std::to_string(first->pid()) + ") is already running\n");
                   EXPECT_EQ(second.out, "");
                   EXPECT_EQ(w.daemon_json()["pid"], first->pid());       // the running daemon's file is untouched
                   EXPECT_LE(w.github().requests().size(), requests + 4); // the second one asked nothing
                   first->kill();
                   EXPECT_EQ(w.vantle({"daemon", "--once"}).status, 0); // the lock goes with its holder
                   expect_good_record_and_small_status(w);
                 }});
  return all;
}

void run_case(const HostileCase& c) {
  World world(c.scenario);
  c.plant(world);
  c.check(world);
}

TEST(HostileMatrix, EachFaultIsContainedAndNothingElseIsLost) {
  run_side_by_side(cases(), "VANTLE_HOSTILE_ONLY", &run_case);
}

} // namespace
} // namespace vantle::test
