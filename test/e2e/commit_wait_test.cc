// Waiting on a commit as an agent does it: the daemon polls the fake GitHub
// in its real loop while `vantle wait` blocks on the local record.
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "store/json_file.h"
#include "support/world.h"
#include "util/json.h"

namespace vantle::test {
namespace {

const std::string k_oid = "3f2a9c1b0d4e5f60718293a4b5c6d7e8f9012345";
const std::string k_sha = "3f2a9c1";
const std::string k_ref = "acme/web@" + k_sha;

Json check_suite(const std::string& status, const Json& conclusion) {
  return {
      {"app", {{"slug", "github-actions"}}},
      {"status", status},
      {"conclusion", conclusion},
      {"checkRuns", {{"totalCount", 2}}},
      {"workflowRun",
       {{"event", "push"}, {"url", "https://github.com/acme/web/actions/runs/900"}, {"workflow", {{"name", "ci"}}}}}};
}

Json commit_object(const std::string& status, const Json& conclusion) {
  return {{"oid", k_oid},
          {"committedDate", "2024-05-01T10:00:00Z"},
          {"status", nullptr},
          {"checkSuites",
           {{"pageInfo", {{"hasNextPage", false}}}, {"nodes", Json::array({check_suite(status, conclusion)})}}}};
}

Json scenario(const std::string& status, const Json& conclusion) {
  return {{"repos", Json::array({"acme/web"})},
          {"commits", {{"acme/web", Json::array({commit_object(status, conclusion)})}}}};
}

class CommitWait : public ::testing::Test {
protected:
  // A daemon that polls every 2 seconds and has finished its first poll.
  void start_daemon() {
    world.write_config("interval = 2\n");
    daemon = world.start_daemon();
    ASSERT_TRUE(World::eventually([&] { return world.daemon_json().contains("last_poll_ok"); }))
        << daemon->out() << daemon->err();
  }
  std::optional<Json> record() const {
    return read_json_file(world.state() / "commits" / ("acme__web__" + k_sha + ".json"));
  }
  std::optional<Json> watch_entry(const std::string& ref) const {
    std::optional<Json> list = read_json_file(world.state() / "commit-watch.json");
    if (!list || !list->contains(ref)) {
      return std::nullopt;
    }
    return (*list)[ref];
  }

  World world{scenario("IN_PROGRESS", nullptr)};
  std::unique_ptr<BackgroundProcess> daemon;
};

TEST_F(CommitWait, GreenOnceTheChecksFinish) {
  start_daemon();
  auto wait = world.start({"wait", k_ref, "--until", "green", "--timeout", "90", "--poll", "0.2"});
  // The daemon reads the commit while its checks still run ...
  ASSERT_TRUE(World::eventually([&] { return record().has_value(); }, 60)) << daemon->out();
  EXPECT_TRUE(wait->running());
  // ... and again once they have finished.
  world.github().set_scenario(scenario("COMPLETED", "SUCCESS"));
  ASSERT_EQ(wait->wait(60), 0) << wait->out() << wait->err() << daemon->out();
  EXPECT_EQ(wait->out().rfind("green: " + k_ref + " (3f2a9c1b0d)  checks=SUCCESS  runs: ci=SUCCESS", 0), 0u)
      << wait->out();
  // The wait released its entry: the daemon drops it within ten minutes
  // (a watch alone would keep it fifteen).
  const std::optional<Json> entry = watch_entry(k_ref);
  ASSERT_TRUE(entry);
  EXPECT_LE((*entry)["keep_until"].get<std::int64_t>(), static_cast<std::int64_t>(std::time(nullptr)) + 600);
}

TEST_F(CommitWait, DeployedToProductionThroughTheAliasPrd) {
  // Checks still running keep the commit in every poll (settled commits are
  // read every five minutes only).
  Json s = scenario("IN_PROGRESS", nullptr);
  s["deployments"] = {
      {"acme/web",
       Json::array(
           {{{"commitOid", k_oid},
             {"environment", "Production"},
             {"createdAt", "2024-05-01T10:30:00Z"},
             {"latestStatus", {{"state", "SUCCESS"}, {"logUrl", "https://github.com/acme/web/actions/runs/55/job/1"}}}},
            {{"commitOid", k_oid},
             {"environment", "preview"},
             {"createdAt", "2024-05-01T10:20:00Z"},
             {"latestStatus", {{"state", "FAILURE"}}}}})}};
  s["runs"] = {{"acme/web#55", {{"status", "in_progress"}, {"conclusion", nullptr}}}};
  world.github().set_scenario(s);
  start_daemon();
  auto wait = world.start({"wait", k_ref, "--until", "deployed", "--env", "prd", "--timeout", "90", "--poll", "0.2"});
  ASSERT_TRUE(World::eventually([&] { return record().has_value(); }, 60)) << daemon->out();
  EXPECT_TRUE(wait->running()) << wait->out(); // the deployment's run is still going
  world.github().update_scenario([](Json& scenario) {
    scenario["runs"]["acme/web#55"] = {{"status", "completed"}, {"conclusion", "success"}};
  });
  ASSERT_EQ(wait->wait(60), 0) << wait->out() << wait->err() << daemon->out();
  EXPECT_EQ(wait->out().rfind("deployed: " + k_ref, 0), 0u) << wait->out();
  EXPECT_NE(wait->out().find("deploys: Production=live, preview=FAILURE"), std::string::npos) << wait->out();
  EXPECT_EQ(wait->err(), ""); // prd matched Production: no note
}

TEST_F(CommitWait, UnknownShaEndsWithStatus2AndReleasesTheEntry) {
  start_daemon();
  const RunResult r = world.vantle({"wait", "acme/web@0000000", "--until", "green", "--timeout", "90"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(r.err, "acme/web@0000000: GitHub has no such commit (typo, or not pushed yet)\n");
  EXPECT_EQ(r.out, "");
  const std::optional<Json> entry = watch_entry("acme/web@0000000");
  ASSERT_TRUE(entry);
  EXPECT_LE((*entry)["keep_until"].get<std::int64_t>(), static_cast<std::int64_t>(std::time(nullptr)) + 600);

  const RunResult state = world.vantle({"state", "acme/web@0000000"});
  EXPECT_EQ(state.status, 2);
  EXPECT_EQ(without_waiting_line(state.err), r.err);
}

} // namespace
} // namespace vantle::test
