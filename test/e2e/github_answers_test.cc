// GitHub's answers as GitHub documents them, met by the daemon in its real
// loop with an agent waiting: more than 50 check suites on a commit, a check
// run concluded STALE, the REST reads with GitHub's own example bodies, and a
// follow-up read that fails. For each: the fake GitHub's answer, what the
// daemon writes, and what `vantle wait`, `vantle state` and `vantle status`
// show; and items GitHub refuses or does not have in a partial answer. (Rate
// limits are in the fault matrix.) The cases are independent worlds and run
// side by side.
#include <cstdlib>
#include <ctime>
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
  return (world.state() / "prs" / ("acme__web__" + ref.substr(ref.find('#') + 1) + ".json")).string();
}

// Whether every path of `expected` holds its value in the record file (a
// member the file lacks reads as null).
bool record_holds(const World& world, const std::string& ref,
                  const std::vector<std::pair<std::vector<std::string>, Json>>& expected) {
  const std::optional<Json> record = read_json_file(record_file(world, ref));
  if (!record) {
    return false;
  }
  for (const auto& [path, value] : expected) {
    const Json* at = &*record;
    for (const std::string& step : path) {
      at = &json_at(*at, {step});
    }
    if (*at != value) {
      return false;
    }
  }
  return true;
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
  EXPECT_EQ(wait->wait(0), c.wait_status)
      << wait->out() << wait->err() << "\nthe daemon's log:\n"
      << daemon->out() << daemon->err()
      << "\nthe record: " << read_json_file(record_file(world, c.ref)).value_or(Json()).dump();
  EXPECT_EQ(wait->out().substr(0, c.wait_line.size()), c.wait_line) << wait->out() << wait->err();

  // The record may still be completed within the poll that ended the wait
  // (the failing list is written after the summary).
  EXPECT_TRUE(World::eventually([&] { return record_holds(world, c.ref, c.record); }, 30))
      << read_json_file(record_file(world, c.ref)).value_or(Json()).dump();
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

// GitHub's answer of 200 with one alias null and an error naming it: an
// organisation's SAML enforcement, NOT_FOUND, a field that timed out.
const std::string k_saml =
    "Resource protected by organization SAML enforcement. You must grant your OAuth token access to this organization.";
const std::string k_timeout = "Something went wrong while executing your query. This may be the result of a timeout.";

Json refusing(Json scenario, const std::string& key, const std::string& type, const std::string& message,
              Json path = nullptr) {
  Json refusal = {{"type", type.empty() ? Json(nullptr) : Json(type)}, {"message", message}};
  if (!path.is_null()) {
    refusal["path"] = std::move(path);
  }
  scenario["refuse"][key] = std::move(refusal);
  return scenario;
}

struct RefusalCase {
  std::string name;
  std::optional<Json> first{}; // what GitHub answers until the record exists
  Json scenario;               // and then
  bool reread_unasked = false; // the daemon reads the change without being asked
  std::string ref;
  std::vector<std::string> also_watched{}; // read in the same batch; GitHub answers them
  std::vector<std::pair<std::vector<std::string>, Json>> record{};
  Json last_error = nullptr; // daemon.json
  std::uint64_t skipped = 0;
  int wait_status = 4; // `wait <ref> --until green`
  std::string wait_out{};
  std::string state_out{}; // `state <ref>`, the beginning of its output
  std::string err{};       // what state and wait print on stderr
  std::string status_line = k_healthy_status;
};

std::vector<RefusalCase> refusal_cases() {
  const std::string pr_line = "acme/web#5 OPEN checks=SUCCESS review=none merge=CLEAN head=3f2a9c1b0d";
  const std::string saml_pr = "GitHub refused acme/web#5: " + k_saml;
  const std::string saml_commit = "GitHub refused " + k_commit + ": " + k_saml;
  const Json open_pr = pr_scenario("SUCCESS", suites(1));
  Json two_prs = open_pr;
  two_prs["prs"]["acme/web#6"] = pr("SUCCESS", suites(1));
  std::vector<RefusalCase> all;
  all.push_back({.name = "SAML enforcement refuses a PR: a record of the refusal alone",
                 .scenario = refusing(open_pr, "acme/web", "FORBIDDEN", k_saml),
                 .ref = "acme/web#5",
                 .record = {{{"refused", "message"}, k_saml}, {{"summary"}, nullptr}, {{"missing"}, nullptr}},
                 .last_error = saml_pr,
                 .skipped = 1,
                 .err = saml_pr + "\n",
                 .status_line = "\nlast error: " + saml_pr + "\n"});
  all.push_back({.name = "SAML enforcement refuses a commit",
                 .scenario = refusing(commit_scenario(suites(1)), "acme/web", "FORBIDDEN", k_saml),
                 .ref = k_commit,
                 .record = {{{"refused", "message"}, k_saml}, {{"summary"}, nullptr}, {{"missing"}, nullptr}},
                 .last_error = saml_commit,
                 .skipped = 1,
                 .err = saml_commit + "\n",
                 .status_line = "\nlast error: " + saml_commit + "\n"});
  all.push_back({.name = "NOT_FOUND for a PR: missing",
                 .scenario = refusing(open_pr, "acme/web#5", "NOT_FOUND",
                                      "Could not resolve to a PullRequest with the number of 5."),
                 .ref = "acme/web#5",
                 .record = {{{"missing"}, true}, {{"refused"}, nullptr}},
                 .wait_status = 2,
                 .err = "acme/web#5: GitHub has no such pull request (typo, or no access)\n"});
  all.push_back({.name = "NOT_FOUND for a PR GitHub had answered for: missing too",
                 .first = open_pr,
                 .scenario = refusing(open_pr, "acme/web#5", "NOT_FOUND",
                                      "Could not resolve to a PullRequest with the number of 5."),
                 .reread_unasked = true,
                 .ref = "acme/web#5",
                 .record = {{{"missing"}, true}},
                 .wait_status = 2,
                 .err = "acme/web#5: GitHub has no such pull request (typo, or no access)\n"});
  all.push_back({.name = "NOT_FOUND for a commit's repository: missing",
                 .scenario = refusing(commit_scenario(suites(1)), "acme/web", "NOT_FOUND",
                                      "Could not resolve to a Repository with the name 'acme/web'."),
                 .ref = k_commit,
                 .record = {{{"missing"}, true}, {{"refused"}, nullptr}},
                 .wait_status = 2,
                 .err = k_commit + ": GitHub has no such commit (typo, or not pushed yet)\n"});
  // One field of one PR timing out is no refusal: that PR is skipped and
  // its record kept (BatchRobustness.AnAliasTimeOutKeepsTheRecordAndEndsNoWait).
  all.push_back({.name = "a refusal that clears: the wait gets GitHub's new answer",
                 .first = refusing(open_pr, "acme/web", "FORBIDDEN", k_saml),
                 .scenario = open_pr,
                 .ref = "acme/web#5",
                 .record = {{{"refused"}, nullptr}, {{"summary", "checks"}, "SUCCESS"}},
                 .wait_status = 0,
                 .wait_out = "green: " + pr_line + "\n",
                 .state_out = pr_line + "  ("});
  return all;
}

void run_refusal_case(const RefusalCase& c) {
  SCOPED_TRACE(c.name);
  World world(c.first.value_or(c.scenario));
  world.write_config("interval = 2\n");
  auto daemon = world.start_daemon();
  ASSERT_TRUE(World::eventually([&] { return world.daemon_json().contains("last_poll_done"); }, 60))
      << daemon->out() << daemon->err();
  for (const std::string& ref : c.also_watched) {
    ASSERT_EQ(world.vantle({"watch", ref}).status, 0);
  }
  if (c.ref == k_commit) {
    (void)world.vantle({"state", c.ref}); // asks the daemon to watch it
  } else {
    ASSERT_EQ(world.vantle({"watch", c.ref}).status, 0);
  }
  ASSERT_TRUE(World::eventually([&] { return fs::exists(record_file(world, c.ref)); }, 60)) << daemon->out();
  if (c.first) {
    world.github().set_scenario(c.scenario);
    // A poll begun before the change would still answer as before.
    const double changed = static_cast<double>(std::time(nullptr));
    ASSERT_TRUE(
        World::eventually([&] { return json_at(world.daemon_json(), {"last_poll_ok"}).get<double>() > changed; }, 60));
    if (c.reread_unasked) {
      ASSERT_TRUE(World::eventually([&] { return record_holds(world, c.ref, c.record); }, 60)) << daemon->out();
    }
  }

  auto wait = world.start({"wait", c.ref, "--until", "green", "--timeout", "60", "--poll", "0.2"});
  ASSERT_TRUE(wait->wait(90).has_value()) << "the wait did not end";
  EXPECT_EQ(wait->wait(0), c.wait_status)
      << wait->out() << wait->err() << "\nthe daemon's log:\n"
      << daemon->out() << daemon->err()
      << "\nthe record: " << read_json_file(record_file(world, c.ref)).value_or(Json()).dump();
  EXPECT_EQ(wait->out(), c.wait_out);
  if (c.wait_status != 0) {
    EXPECT_EQ(wait->err(), c.err);
  }

  EXPECT_TRUE(World::eventually([&] { return record_holds(world, c.ref, c.record); }, 30))
      << read_json_file(record_file(world, c.ref)).value_or(Json()).dump();
  EXPECT_TRUE(World::eventually(
      [&] {
        const Json status = world.daemon_json();
        return json_at(status, {"last_error"}) == c.last_error && json_at(status, {"skipped"}) == c.skipped;
      },
      30))
      << world.daemon_json().dump();
  for (const std::string& ref : c.also_watched) {
    EXPECT_EQ(world.vantle({"state", ref}).status, 0) << ref;
  }

  const RunResult state = world.vantle({"state", c.ref});
  EXPECT_EQ(state.status, c.wait_status) << state.out << state.err;
  EXPECT_EQ(state.out.substr(0, c.state_out.size()), c.state_out) << state.out;
  EXPECT_EQ(state.out.empty(), c.state_out.empty()) << state.out;
  if (c.wait_status != 0) {
    EXPECT_EQ(without_waiting_line(state.err), c.err);
  }
  const RunResult status = world.vantle({"status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.out.find(c.status_line), std::string::npos) << status.out;
  EXPECT_TRUE(daemon->running());
}

// VANTLE_ANSWER_CASE: a part of a case name, to run that case alone.
TEST(GitHubAnswers, AnItemGitHubRefusesIsSkippedWithGitHubsReason) {
  run_side_by_side(refusal_cases(), "VANTLE_ANSWER_CASE", &run_refusal_case);
}

} // namespace
} // namespace vantle::test
