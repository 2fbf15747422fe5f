// GitHub's answers as GitHub documents them, met by the daemon in its real
// loop with an agent waiting: more than 50 check suites on a commit, a check
// run concluded STALE, the REST reads with GitHub's own example bodies, and a
// follow-up read that fails. For each: the fake GitHub's answer, what the
// daemon writes, and what `vantle wait`, `vantle state` and `vantle status`
// show. (Rate limits are in the fault matrix.) The cases are independent
// worlds and run side by side.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "store/json_file.h"
#include "support/world.h"
#include "util/json.h"

namespace vantle::test {
namespace {

namespace fs = std::filesystem;

const std::string k_oid = "3f2a9c1b0d4e5f60718293a4b5c6d7e8f9012345";
const std::string k_later = "dddddddd0d4e5f60718293a4b5c6d7e8f9012345";
const std::string k_commit = "acme/web@3f2a9c1";
const std::string k_follow_up = "checkSuites(first: 100, after: $";

// `count` Actions suites named wf0, wf1, ... that finished with `conclusion`;
// the one at `running` (if any) has not finished.
Json suites(std::size_t count, const std::string& conclusion = "SUCCESS", std::optional<std::size_t> running = {}) {
  Json nodes = Json::array();
  for (std::size_t i = 0; i < count; ++i) {
    const bool busy = running == i;
    nodes.push_back(Json{{"app", {{"slug", "github-actions"}}},
                         {"status", busy ? "IN_PROGRESS" : "COMPLETED"},
                         {"conclusion", busy ? Json(nullptr) : Json(conclusion)},
                         {"checkRuns", {{"totalCount", 1}}},
                         {"workflowRun",
                          {{"event", "pull_request"},
                           {"url", "https://github.com/acme/web/actions/runs/" + std::to_string(1000 + i)},
                           {"workflow", {{"name", "wf" + std::to_string(i)}}}}}});
  }
  return Json{{"nodes", std::move(nodes)}};
}

Json pr(const std::string& rollup, Json check_suites) {
  const Json head = {{"oid", k_oid},
                     {"committedDate", "2024-05-01T10:00:00Z"},
                     {"statusCheckRollup", {{"state", rollup}}},
                     {"checkSuites", std::move(check_suites)}};
  return {{"state", "OPEN"},
          {"isDraft", false},
          {"title", "Change"},
          {"url", "https://github.com/acme/web/pull/5"},
          {"headRefOid", k_oid},
          {"baseRefName", "main"},
          {"mergeable", "MERGEABLE"},
          {"mergeStateStatus", "CLEAN"},
          {"reviewDecision", nullptr},
          {"latestReviews", {{"nodes", Json::array()}}},
          {"commits", {{"nodes", Json::array({Json{{"commit", head}}})}}}};
}

Json pr_scenario(const std::string& rollup, Json check_suites, Json contexts = Json::array()) {
  return {{"prs", {{"acme/web#5", pr(rollup, std::move(check_suites))}}}, {"contexts", {{"acme/web#5", contexts}}}};
}

Json commit_scenario(Json check_suites) {
  return {{"commits",
           {{"acme/web", Json::array({Json{{"oid", k_oid},
                                           {"committedDate", "2024-05-01T10:00:00Z"},
                                           {"status", nullptr},
                                           {"checkSuites", std::move(check_suites)}}})}}}};
}

Json github_example(const char* file) {
  return Json::parse(read_file(std::string(VANTLE_TEST_DATA) + "/github/" + file));
}

// The commit deployed to production by an Actions run, and a later commit
// deployed to staging: the daemon reads the run and compares the commits
// over REST, and GitHub answers with its own example bodies.
Json deployed_scenario() {
  Json run = github_example("workflow-run.json");
  run["status"] = "completed";
  run["conclusion"] = "success";
  Json compare = github_example("compare-commits.json");
  compare["status"] = "ahead";
  Json scenario = commit_scenario(suites(1));
  scenario["deployments"]["acme/web"] = Json::array(
      {Json{{"commitOid", k_oid},
            {"environment", "production"},
            {"createdAt", "2024-05-01T10:05:00Z"},
            {"latestStatus", {{"state", "SUCCESS"}, {"logUrl", "https://github.com/acme/web/actions/runs/30433642"}}}},
       Json{{"commitOid", k_later},
            {"environment", "staging"},
            {"createdAt", "2024-05-01T10:10:00Z"},
            {"latestStatus", {{"state", "SUCCESS"}, {"logUrl", nullptr}}}}});
  scenario["runs"]["acme/web#30433642"] = run;
  scenario["compare"]["acme/web:" + k_oid + "..." + k_later] = compare;
  return scenario;
}

Json stale_run(const std::string& name) {
  return {{"__typename", "CheckRun"},
          {"name", name},
          {"status", "COMPLETED"},
          {"conclusion", "STALE"},
          {"detailsUrl", "https://github.com/acme/web/actions/runs/77"}};
}

struct AnswerCase {
  std::string name;
  Json scenario;                   // the fake GitHub's answers
  std::optional<FailRule> fault{}; // and a failing request, if any, from the
                                   // moment the record has been written
  std::string ref;                 // what the agent asks about
  std::vector<std::string> wait{}; // `vantle wait <ref>` arguments after the ref
  int wait_status = 0;
  std::string wait_line;                                           // the beginning of what wait prints
  std::vector<std::pair<std::vector<std::string>, Json>> record{}; // paths in the record file and their values
  std::string state_line;                                          // the beginning of what `vantle state <ref>` prints
  std::string status_line;                                         // a line `vantle status` prints
  // Whether each recorded request names the REST API version: only REST
  // requests must, GraphQL ones must not.
  bool rest_reads = false;
};

const std::string k_healthy_status = "daemon: healthy pid ";

std::vector<AnswerCase> cases() {
  const std::string pr_line = "acme/web#5 OPEN checks=";
  const std::string commit_line = k_commit + " (3f2a9c1b0d)  checks=";
  std::vector<AnswerCase> all;
  all.push_back({.name = "a PR head with 60 check suites, all passed",
                 .scenario = pr_scenario("SUCCESS", suites(60)),
                 .ref = "acme/web#5",
                 .wait = {"--until", "green"},
                 .wait_line = "green: " + pr_line + "SUCCESS review=none merge=CLEAN head=3f2a9c1b0d\n",
                 .record = {{{"summary", "checks"}, "SUCCESS"}},
                 .state_line = pr_line + "SUCCESS review=none merge=CLEAN head=3f2a9c1b0d  (",
                 .status_line = k_healthy_status});
  all.push_back({.name = "a PR head with 60 check suites, the 55th still running",
                 .scenario = pr_scenario("SUCCESS", suites(60, "SUCCESS", 54)),
                 .ref = "acme/web#5",
                 .wait = {"--until", "green", "--timeout", "12"},
                 .wait_status = 1,
                 .wait_line = "timeout: " + pr_line + "PENDING review=none merge=CLEAN head=3f2a9c1b0d\n",
                 .record = {{{"summary", "checks"}, "PENDING"}},
                 .state_line = pr_line + "PENDING ",
                 .status_line = k_healthy_status});
  all.push_back({.name = "a commit with 120 check suites, all passed",
                 .scenario = commit_scenario(suites(120)),
                 .ref = k_commit,
                 .wait = {"--until", "green"},
                 .wait_line = "green: " + commit_line +
                              "SUCCESS  runs: wf0=SUCCESS, wf1=SUCCESS, wf2=SUCCESS, "
                              "wf3=SUCCESS, wf4=SUCCESS, wf5=SUCCESS, wf6=SUCCESS, "
                              "wf7=SUCCESS (+112)  deploys: none recorded for this commit\n",
                 .record = {{{"summary", "truncated"}, false}, {{"summary", "runs", "119", "name"}, "wf119"}},
                 .state_line = commit_line + "SUCCESS  runs: wf0=SUCCESS",
                 .status_line = k_healthy_status});
  all.push_back({.name = "a commit with 600 check suites: 500 read, checks kept pending",
                 .scenario = commit_scenario(suites(600)),
                 .ref = k_commit,
                 .wait = {"--until", "checks", "--timeout", "12"},
                 .wait_status = 1,
                 .wait_line = "timeout: " + commit_line + "PENDING  checks: more than 500 suites, not all read  runs: ",
                 .record = {{{"summary", "truncated"}, true}, {{"summary", "runs", "499", "name"}, "wf499"}},
                 .state_line = commit_line + "PENDING  checks: more than 500 suites, not all read  runs: ",
                 .status_line = k_healthy_status});
  all.push_back({.name = "a PR with a STALE check run: failing, and named",
                 .scenario = pr_scenario("FAILURE", suites(1), Json::array({stale_run("nightly")})),
                 .ref = "acme/web#5",
                 .wait = {"--until", "checks"},
                 .wait_line = "checks: " + pr_line + "FAILURE review=none merge=CLEAN head=3f2a9c1b0d",
                 .record = {{{"failing", "0", "name"}, "nightly"}, {{"failing", "0", "conclusion"}, "STALE"}},
                 .state_line = pr_line + "FAILURE review=none merge=CLEAN head=3f2a9c1b0d failing: nightly  (",
                 .status_line = k_healthy_status});
  all.push_back(
      {.name = "a commit with a STALE suite: failing",
       .scenario = commit_scenario(suites(2, "STALE")),
       .ref = k_commit,
       .wait = {"--until", "green"},
       .wait_status = 3,
       .wait_line = "cannot reach green (failed: wf0, wf1): " + commit_line + "FAILURE  runs: wf0=STALE, wf1=STALE",
       .record = {{{"summary", "runs", "0", "conclusion"}, "STALE"}},
       .state_line = commit_line + "FAILURE  runs: wf0=STALE, wf1=STALE  failing: wf0, wf1  ",
       .status_line = k_healthy_status});
  all.push_back({.name = "deployments read over REST, GitHub's example bodies, API version named",
                 .scenario = deployed_scenario(),
                 .ref = k_commit,
                 .wait = {"--until", "deployed", "--env", "staging"},
                 .wait_line = "deployed: " + commit_line +
                              "SUCCESS  runs: wf0=SUCCESS  deploys: production=live, "
                              "staging=live via dddddddd\n",
                 .record = {{{"summary", "envs", "production", "this"}, "SUCCESS"}, {{"contains", k_later}, true}},
                 .state_line = commit_line + "SUCCESS  runs: wf0=SUCCESS  deploys: production=live, staging=live via "
                                             "dddddddd  (",
                 .status_line = k_healthy_status,
                 .rest_reads = true});
  all.push_back(
      {.name = "the read of suites past the first 50 fails: the PR is kept as it was and the daemon says so",
       .scenario = pr_scenario("SUCCESS", suites(60)),
       .fault =
           FailRule{.match = FailRule::Match::graphql, .status = 502, .body = "bad gateway", .contains = k_follow_up},
       .ref = "acme/web#5",
       .wait = {"--until", "green", "--timeout", "12"},
       .wait_status = 1,
       .wait_line = "timeout: acme/web#5: no fresh data\n",
       .record = {{{"summary", "checks"}, "SUCCESS"}},
       .state_line = pr_line + "SUCCESS review=none merge=CLEAN head=3f2a9c1b0d  (",
       .status_line = "\nlast error: GitHub failed to return 1 PRs/commits; their previous state is kept\n"});
  return all;
}

std::string record_file(const World& world, const std::string& ref) {
  if (ref == k_commit) {
    return (world.state() / "commits" / "acme__web__3f2a9c1.json").string();
  }
  return (world.state() / "prs" / "acme__web__5.json").string();
}

void expect_requests(const AnswerCase& c, const std::vector<RecordedRequest>& requests) {
  std::size_t rest = 0;
  for (const RecordedRequest& request : requests) {
    const bool is_rest = request.path.starts_with("/repos/");
    rest += is_rest ? 1 : 0;
    EXPECT_EQ(request.header("X-GitHub-Api-Version"), is_rest ? std::optional<std::string>("2022-11-28") : std::nullopt)
        << request.method << " " << request.path;
  }
  if (c.rest_reads) {
    EXPECT_GE(rest, 2u) << "the run and the compare were not read over REST";
  }
}

void run_case(const AnswerCase& c) {
  SCOPED_TRACE(c.name);
  World world(c.scenario);
  world.write_config("interval = 2\n");
  auto daemon = world.start_daemon();
  ASSERT_TRUE(World::eventually([&] { return world.daemon_json().contains("last_poll_done"); }, 60))
      << daemon->out() << daemon->err();
  if (c.fault) {
    ASSERT_EQ(world.vantle({"watch", c.ref}).status, 0);
    ASSERT_TRUE(World::eventually([&] { return fs::exists(record_file(world, c.ref)); }, 60)) << daemon->out();
    world.github().fail(*c.fault);
    ASSERT_TRUE(World::eventually([&] { return !json_at(world.daemon_json(), {"last_error"}).is_null(); }, 60))
        << daemon->out();
  }
  const std::optional<Json> before = read_json_file(record_file(world, c.ref));

  std::vector<std::string> args = {"wait", c.ref};
  args.insert(args.end(), c.wait.begin(), c.wait.end());
  args.insert(args.end(), {"--poll", "0.2"});
  auto wait = world.start(args);
  ASSERT_TRUE(wait->wait(90).has_value()) << "the wait did not end";
  EXPECT_EQ(wait->wait(0), c.wait_status) << wait->out() << wait->err();
  EXPECT_EQ(wait->out().substr(0, c.wait_line.size()), c.wait_line) << wait->out() << wait->err();

  // The record may still be completed within the poll that ended the wait
  // (the failing list is written after the summary).
  const auto record_holds = [&] {
    const std::optional<Json> record = read_json_file(record_file(world, c.ref));
    if (!record) {
      return false;
    }
    for (const auto& [path, value] : c.record) {
      const Json* at = &*record;
      for (const std::string& step : path) {
        at = &json_at(*at, {step});
      }
      if (*at != value) {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(World::eventually(record_holds, 30)) << read_json_file(record_file(world, c.ref)).value_or(Json()).dump();
  if (c.fault) {
    EXPECT_EQ(read_json_file(record_file(world, c.ref)), before) << "the record changed while GitHub failed";
  }

  const RunResult state = world.vantle({"state", c.ref});
  EXPECT_EQ(state.status, 0) << state.err;
  EXPECT_EQ(state.out.substr(0, c.state_line.size()), c.state_line) << state.out;
  const RunResult status = world.vantle({"status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.out.find(c.status_line), std::string::npos) << status.out;
  EXPECT_TRUE(daemon->running());
  expect_requests(c, world.github().requests());
}

// VANTLE_ANSWER_CASE: a part of a case name, to run that case alone.
TEST(GitHubAnswers, EachDocumentedAnswerIsReadAndShownTruthfully) {
  run_side_by_side(cases(), "VANTLE_ANSWER_CASE", &run_case);
}

} // namespace
} // namespace vantle::test
