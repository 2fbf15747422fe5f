#include "commits/poll.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "commits/runs_memory.h"
#include "daemon/iteration.h"
#include "store/commit_record.h"
#include "store/paths.h"
#include "store/watch_list.h"
#include "support/fake_client.h"
#include "support/fakes.h"
#include "support/temp.h"

namespace vantle {
namespace {

using test::FakeClient;

constexpr double k_t0 = 1'700'000'000.0;
constexpr const char* k_committed = "2024-01-01T10:00:00Z";

std::string run_url(const std::string& id) { return "https://github.com/acme/web/actions/runs/" + id; }

// One Actions check suite.
Json suite(const std::string& name, const std::string& status, const std::string& conclusion,
           const std::string& run_id = "1") {
  return {{"app", {{"slug", "github-actions"}}},
          {"status", status},
          {"conclusion", conclusion.empty() ? Json(nullptr) : Json(conclusion)},
          {"checkRuns", {{"totalCount", 1}}},
          {"workflowRun", {{"event", "push"}, {"url", run_url(run_id)}, {"workflow", {{"name", name}}}}}};
}

struct Deployment {
  std::string env;
  std::string sha;
  std::string at;
  std::string state;
  std::optional<std::string> run;
};

Json deployment(const Deployment& d) {
  return {{"commitOid", d.sha},
          {"environment", d.env},
          {"createdAt", d.at},
          {"latestStatus", {{"state", d.state}, {"logUrl", d.run ? Json(run_url(*d.run)) : Json(nullptr)}}}};
}

Json commit_node(const std::string& oid, std::vector<Json> suites, const std::vector<Deployment>& deployments = {},
                 Json contexts = Json::array()) {
  Json deps = Json::array();
  for (const Deployment& d : deployments) {
    deps.push_back(deployment(d));
  }
  return {{"object",
           {{"oid", oid},
            {"committedDate", k_committed},
            {"status", {{"contexts", std::move(contexts)}}},
            {"checkSuites", {{"pageInfo", {{"hasNextPage", false}}}, {"nodes", std::move(suites)}}}}},
          {"deployments", {{"nodes", std::move(deps)}}}};
}

ApiError rate_limited() { return ApiError{"API rate limit exceeded", "1700003600", true, false}; }

class CommitPoll : public ::testing::Test {
protected:
  CommitPoll() {
    client.on_fetch_commits = [this](const std::vector<CommitRef>& refs) {
      CommitFetch fetched;
      for (const CommitRef& ref : refs) {
        if (auto it = github.find(ref.text()); it != github.end()) {
          fetched.commits.emplace_back(ref, it->second);
        }
      }
      fetched.rate = Json{{"remaining", 4321}};
      return ApiResult<CommitFetch>(fetched);
    };
    client.on_run = [this](const std::string&, const std::string&, const std::string& id) {
      auto it = runs.find(id);
      return it == runs.end() ? ApiResult<WorkflowRun>(fail(ApiError{"run HTTP 404: Not Found", {}, false, false}))
                              : ApiResult<WorkflowRun>(it->second);
    };
  }

  // An entry asked for at `asked` that stays watched for the whole test.
  void watch_since(const CommitRef& ref, std::int64_t asked) {
    ASSERT_TRUE(change_watch_list(WatchList::commit_watch, [&](WatchMap& map) {
      map[ref.text()] = Watch{asked, "agent", asked, static_cast<std::int64_t>(k_t0) + 100'000};
    }));
  }
  void watch(const CommitRef& ref, double at = k_t0 - 10) {
    ASSERT_TRUE(watch_commit(ref, "agent", static_cast<std::int64_t>(at)));
  }
  Result<CommitPollOutcome, PollError> poll() {
    static const RefResolver resolver = daemon_resolver();
    return poll_commits(client, {resolver, ""}, retry, "tok", cycle);
  }
  CommitPollOutcome poll_ok() {
    auto r = poll();
    EXPECT_TRUE(r) << (r ? "" : r.error().api ? r.error().api->message : r.error().internal);
    return r ? *r : CommitPollOutcome{};
  }
  std::optional<CommitRecord> record(const CommitRef& ref) { return load_commit_record(ref); }
  const Env& env(const CommitRef& ref, const std::string& name) {
    static const Env k_none;
    std::optional<CommitRecord> r = record(ref);
    if (!r || !r->summary || !r->summary->envs.contains(name)) {
      ADD_FAILURE() << "no environment " << name << " in the record of " << ref.text();
      return k_none;
    }
    m_env = r->summary->envs.at(name);
    return m_env;
  }
  std::vector<Json> events() {
    std::vector<Json> out;
    if (!std::filesystem::exists(events_path())) {
      return out;
    }
    std::istringstream lines(test::read_file(events_path()));
    for (std::string line; std::getline(lines, line);) {
      out.push_back(Json::parse(line));
    }
    return out;
  }

  test::TestHome home;
  FakeClient client;
  std::map<std::string, double> retry;
  double cycle = k_t0;
  std::map<std::string, Json> github;      // commit ref text -> node; absent: left out of the answer
  std::map<std::string, WorkflowRun> runs; // run id -> answer; absent: 404
  const CommitRef c{"acme", "web", "abc1234"};
  const std::string oid = "abc1234000000000000000000000000000000000";

private:
  Env m_env;
};

TEST_F(CommitPoll, NothingToReadMakesNoRequest) {
  // No list at all, then a list whose only entry has expired.
  for (int round = 0; round < 2; ++round) {
    const CommitPollOutcome out = poll_ok();
    EXPECT_TRUE(out.rate.is_null());
    EXPECT_EQ(out.read, 0u);
    EXPECT_EQ(out.skipped, 0u);
    EXPECT_TRUE(client.commit_fetches.empty());
    watch(c, k_t0 - 901); // keep_until = k_t0 - 1
  }
}

TEST_F(CommitPoll, ReadsAtMostFiftyBestRankThenOldestFirst) {
  CommitSummary settled;
  settled.oid = oid;
  settled.runs = {vantle::Run{"ci", "push", "COMPLETED", "SUCCESS", std::nullopt, false}};
  CommitSummary running = settled;
  running.runs[0].status = "IN_PROGRESS";
  running.runs[0].conclusion = std::nullopt;

  std::vector<CommitRef> no_record, pending, stale;
  for (int i = 0; i < 60; ++i) {
    const CommitRef ref{"acme", "web", fmt::format("{:07x}", 0x1000000 + i)};
    watch_since(ref, static_cast<std::int64_t>(k_t0) - 1000); // asked before every record below
    if (i % 3 == 0) {
      no_record.push_back(ref); // 20, rank 0
    } else if (i % 3 == 1) {
      pending.push_back(ref); // 20, rank 1, fetched recently
      ASSERT_TRUE(write_commit_record(
          ref, CommitRecord{ref.text(), static_cast<std::int64_t>(k_t0) - 5 + i % 2, false, running, {}}));
    } else {
      stale.push_back(ref); // 20, rank 2, settled long ago, older the later the key
      ASSERT_TRUE(write_commit_record(
          ref, CommitRecord{ref.text(), static_cast<std::int64_t>(k_t0) - 900 - i, false, settled, {}}));
    }
  }
  const CommitPollOutcome out = poll_ok();
  ASSERT_EQ(client.commit_fetches.size(), 1u);
  const std::vector<CommitRef>& asked = client.commit_fetches[0];
  ASSERT_EQ(asked.size(), 50u);
  EXPECT_EQ(out.read, 50u);
  EXPECT_EQ(out.skipped, 50u); // GitHub answered none of them
  EXPECT_EQ(std::vector<CommitRef>(asked.begin(), asked.begin() + 20), no_record);
  // Rank 1 before rank 2 although rank 2 was fetched longer ago; within a
  // rank, oldest first.
  for (std::size_t i = 20; i < 40; ++i) {
    EXPECT_NE(std::find(pending.begin(), pending.end(), asked[i]), pending.end()) << i;
  }
  EXPECT_EQ(asked[40], stale.back());
  EXPECT_EQ(asked[49], stale[stale.size() - 10]);
  for (std::size_t i = 21; i < 40; ++i) {
    EXPECT_LE(record(asked[i - 1])->fetched_at, record(asked[i])->fetched_at);
  }
}

TEST_F(CommitPoll, AskedAfterItsLastReadComesFirstEvenWhenSettled) {
  CommitSummary settled;
  settled.oid = oid;
  settled.runs = {vantle::Run{"ci", "push", "COMPLETED", "FAILURE", std::nullopt, false}};
  ASSERT_TRUE(write_commit_record(c, CommitRecord{c.text(), static_cast<std::int64_t>(k_t0) - 30, false, settled, {}}));
  watch(c, k_t0 - 60);
  EXPECT_EQ(poll_ok().read, 0u); // settled and read 30 s ago
  watch(c, k_t0 - 20);           // asked again since
  EXPECT_EQ(poll_ok().read, 1u);
}

TEST_F(CommitPoll, UnknownShaIsRecordedMissingWithoutEventAndReadAgainAfter300s) {
  watch(c);
  github[c.text()] = commit_node("", {}); // GitHub knows no such commit
  github[c.text()]["object"] = nullptr;
  const CommitPollOutcome out = poll_ok();
  EXPECT_EQ(out.read, 1u);
  EXPECT_EQ(out.skipped, 0u);
  EXPECT_EQ(out.rate, Json({{"remaining", 4321}}));
  EXPECT_EQ(test::read_file(commit_record_path(c)),
            "{\n  \"ref\": \"acme/web@abc1234\",\n  \"fetched_at\": 1700000000,\n  \"missing\": true,\n"
            "  \"contains\": {}\n}");
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(retry.empty());

  cycle = k_t0 + 299;
  EXPECT_EQ(poll_ok().read, 0u);
  cycle = k_t0 + 300;
  EXPECT_EQ(poll_ok().read, 1u);
}

TEST_F(CommitPoll, CommitLeftOutOfTheAnswerKeepsItsRecordAndWaits300s) {
  const CommitRef other{"acme", "web", "def5678"};
  watch(c);
  watch(other);
  CommitSummary running;
  running.oid = oid;
  running.runs = {vantle::Run{"ci", "push", "IN_PROGRESS", std::nullopt, std::nullopt, false}};
  ASSERT_TRUE(write_commit_record(c, CommitRecord{c.text(), static_cast<std::int64_t>(k_t0) - 60, false, running, {}}));
  const std::string before = test::read_file(commit_record_path(c));
  github[other.text()] = commit_node("def5678000000000000000000000000000000000", {suite("ci", "IN_PROGRESS", "")});

  EXPECT_EQ(poll_ok().skipped, 1u);
  EXPECT_EQ(test::read_file(commit_record_path(c)), before);
  EXPECT_EQ(retry, (std::map<std::string, double>{{"acme/web@abc1234", k_t0 + 300}}));

  cycle = k_t0 + 60;
  poll_ok();
  EXPECT_EQ(client.commit_fetches.back(), std::vector<CommitRef>{other});
  cycle = k_t0 + 300;
  github[c.text()] = commit_node(oid, {suite("ci", "IN_PROGRESS", "")});
  EXPECT_EQ(poll_ok().skipped, 0u);
  EXPECT_EQ(client.commit_fetches.back(), (std::vector<CommitRef>{c, other}));
  EXPECT_TRUE(retry.empty());
}

TEST_F(CommitPoll, FetchFailureChangesNothing) {
  watch(c);
  client.on_fetch_commits = [](const std::vector<CommitRef>&) {
    return ApiResult<CommitFetch>(fail(ApiError{"GraphQL HTTP 502: Bad Gateway", {}, false, true}));
  };
  auto r = poll();
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().api);
  EXPECT_EQ(r.error().api->message, "GraphQL HTTP 502: Bad Gateway");
  EXPECT_FALSE(record(c));
  EXPECT_TRUE(retry.empty());
  EXPECT_FALSE(std::filesystem::exists(runs_path()));
}

TEST_F(CommitPoll, EventOnlyWhenTheComparisonViewChanges) {
  watch(c);
  github[c.text()] = commit_node(oid, {suite("ci", "IN_PROGRESS", "")});
  poll_ok();
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(test::read_file(events_path()),
            "{\"at\":1700000000,\"commit\":\"acme/web@abc1234 (abc1234000)  checks=PENDING  runs: ci=IN_PROGRESS  "
            "deploys: none recorded for this commit\",\"ref\":\"acme/web@abc1234\"}\n");

  // A new URL alone is no change; a new status is.
  cycle += 60;
  github[c.text()] = commit_node(oid, {suite("ci", "IN_PROGRESS", "", "2")});
  poll_ok();
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(record(c)->fetched_at, 1'700'000'060);
  cycle += 60;
  github[c.text()] = commit_node(oid, {suite("ci", "COMPLETED", "SUCCESS", "2")});
  poll_ok();
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(events().back()["at"], 1'700'000'120);
}

// A newer commit is deployed by a run still in progress: this commit's
// environment is deploying; once the run passes it is the last success and
// a compare decides whether this commit is live.
TEST_F(CommitPoll, DeploymentOfANewerCommitBecomesLastSuccessAndIsCompared) {
  const std::string newer = "999999aaaa000000000000000000000000000000";
  watch(c);
  github[c.text()] = commit_node(oid, {suite("ci", "COMPLETED", "SUCCESS")},
                                 {{"production", newer, "2024-01-01T11:00:00Z", "SUCCESS", "77"}});
  runs["77"] = WorkflowRun{"IN_PROGRESS", std::nullopt};
  poll_ok();
  EXPECT_EQ(client.runs, std::vector<std::string>{"acme/web#77"});
  EXPECT_TRUE(env(c, "production").deploying);
  EXPECT_FALSE(env(c, "production").last_success);
  EXPECT_FALSE(env(c, "production").this_state);
  EXPECT_EQ(env(c, "production").live, false);
  EXPECT_TRUE(client.compares.empty());

  cycle += 300; // settled checks: read again after 300 s; the unfinished run is read again
  runs["77"] = WorkflowRun{"COMPLETED", "SUCCESS"};
  client.on_compare = [](const std::string&, const std::string&, const std::string&, const std::string&) {
    return ApiResult<bool>(true);
  };
  poll_ok();
  EXPECT_EQ(client.runs.size(), 2u);
  EXPECT_EQ(client.compares, std::vector<std::string>{"acme/web " + oid + "..." + newer});
  EXPECT_FALSE(env(c, "production").deploying);
  EXPECT_EQ(env(c, "production").last_success, (LastSuccess{newer, "2024-01-01T11:00:00Z"}));
  EXPECT_EQ(env(c, "production").live, true);
  EXPECT_EQ(record(c)->contains, (std::map<std::string, bool>{{newer, true}}));
  EXPECT_EQ(events().size(), 2u);
  EXPECT_NE(events().back()["commit"].get<std::string>().find("production=live via 999999aa"), std::string::npos);

  // From now on the run comes from runs.json and the pair is not compared again.
  cycle += 300;
  poll_ok();
  EXPECT_EQ(client.runs.size(), 2u);
  EXPECT_EQ(client.compares.size(), 1u);
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(CommitPoll, OwnDeploymentWhoseRunFailedIsNeverALastSuccess) {
  watch(c);
  github[c.text()] = commit_node(oid, {suite("ci", "COMPLETED", "SUCCESS")},
                                 {{"production", oid, "2024-01-01T10:05:00Z", "SUCCESS", "5"}});
  runs["5"] = WorkflowRun{"COMPLETED", "FAILURE"};
  poll_ok();
  EXPECT_EQ(env(c, "production").this_state, "FAILURE");
  EXPECT_FALSE(env(c, "production").last_success);
  EXPECT_FALSE(env(c, "production").deploying);
  EXPECT_EQ(env(c, "production").live, false);

  // A failed run is served from runs.json for 600 s, then read again to
  // notice a re-run.
  cycle += 300;
  poll_ok();
  EXPECT_EQ(client.runs.size(), 1u);
  cycle += 300;
  runs["5"] = WorkflowRun{"COMPLETED", "SUCCESS"};
  poll_ok();
  EXPECT_EQ(client.runs.size(), 2u);
  EXPECT_EQ(env(c, "production").this_state, "SUCCESS");
}

TEST_F(CommitPoll, DeploymentsWithoutARunPassAndOldSuccessesAreNotCompared) {
  const std::string older = "0000011111000000000000000000000000000000";
  watch(c);
  github[c.text()] = commit_node(oid, {suite("ci", "COMPLETED", "SUCCESS")},
                                 {// this commit, no linked run: passed, and its own last success
                                  {"preview", oid, "2024-01-01T10:05:00Z", "SUCCESS", std::nullopt},
                                  // only an older deployment of another commit
                                  {"production", older, "2023-12-31T09:00:00Z", "SUCCESS", std::nullopt},
                                  // this commit first, then an older commit's deployment
                                  {"staging", oid, "2023-12-31T08:00:00Z", "SUCCESS", std::nullopt},
                                  {"staging", older, "2023-12-31T09:00:00Z", "SUCCESS", std::nullopt}});
  poll_ok();
  EXPECT_TRUE(client.runs.empty());
  EXPECT_TRUE(client.compares.empty());
  EXPECT_EQ(env(c, "preview").this_state, "SUCCESS");
  EXPECT_EQ(env(c, "preview").last_success, (LastSuccess{oid, "2024-01-01T10:05:00Z"}));
  EXPECT_EQ(env(c, "preview").live, std::nullopt);
  EXPECT_FALSE(env(c, "production").this_state);
  EXPECT_EQ(env(c, "production").last_success, (LastSuccess{older, "2023-12-31T09:00:00Z"}));
  EXPECT_EQ(env(c, "production").live, false);
  EXPECT_EQ(env(c, "staging").this_state, "SUCCESS");
  EXPECT_EQ(env(c, "staging").last_success->sha, older);
  EXPECT_EQ(env(c, "staging").live, std::nullopt);
}

TEST_F(CommitPoll, OneRequestPerRunAcrossCommitsOfARepository) {
  const std::string newer = "999999aaaa000000000000000000000000000000";
  const CommitRef c2{"acme", "web", "bcd2345"};
  const CommitRef elsewhere{"acme", "api", "cde3456"};
  for (const CommitRef& ref : {c, c2, elsewhere}) {
    watch(ref);
    github[ref.text()] = commit_node(ref.sha + std::string(33, '0'), {suite("ci", "IN_PROGRESS", "")},
                                     {{"production", newer, "2024-01-01T11:00:00Z", "SUCCESS", "42"},
                                      {"staging", newer, "2024-01-01T11:00:00Z", "SUCCESS", "42"}});
  }
  runs["42"] = WorkflowRun{"COMPLETED", "SUCCESS"};
  poll_ok();
  std::vector<std::string> asked = client.runs;
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"acme/api#42", "acme/web#42"}));
  EXPECT_EQ(env(c2, "staging").last_success->sha, newer);
  EXPECT_EQ(client.compares.size(), 3u); // one per watched commit
}

TEST_F(CommitPoll, RunsMemoryServesAPassedRunForAnHour) {
  watch_since(c, static_cast<std::int64_t>(k_t0) - 1000);
  cycle = k_t0 + 0.5;
  // Checks still running: the commit is read in every poll.
  github[c.text()] =
      commit_node(oid, {suite("ci", "IN_PROGRESS", "")}, {{"production", oid, "2024-01-01T10:05:00Z", "SUCCESS", "8"}});
  runs["8"] = WorkflowRun{"COMPLETED", "SUCCESS"};
  poll_ok();
  EXPECT_EQ(test::read_file(runs_path()),
            "{\n  \"acme/web#8\": [\n    \"COMPLETED\",\n    \"SUCCESS\",\n    1700000000.5\n  ]\n}");
  cycle = k_t0 + 3000;
  poll_ok();
  EXPECT_EQ(client.runs.size(), 1u);
  EXPECT_EQ(env(c, "production").this_state, "SUCCESS");
  cycle = k_t0 + 3700;
  poll_ok();
  EXPECT_EQ(client.runs.size(), 2u);
  EXPECT_NE(test::read_file(runs_path()).find("1700003700.0"), std::string::npos);
}

TEST_F(CommitPoll, RunsMemoryDropsMalformedEntriesAndTrustsUnfinishedRunsOnlyWithinTheirCycle) {
  watch(c);
  test::write_file(runs_path(), R"({
    "acme/web#1": ["IN_PROGRESS", null, 1700000000],
    "acme/web#2": ["COMPLETED", "SUCCESS"],
    "acme/web#3": ["COMPLETED", "SUCCESS", "1700000000"],
    "acme/web#4": ["IN_PROGRESS", null, 1699999999.5]
  })");
  github[c.text()] = commit_node(oid, {suite("build", "IN_PROGRESS", "", "9")},
                                 {{"a", oid, "2024-01-01T10:05:00Z", "SUCCESS", "1"},
                                  {"b", oid, "2024-01-01T10:05:00Z", "SUCCESS", "2"},
                                  {"c", oid, "2024-01-01T10:05:00Z", "SUCCESS", "3"},
                                  {"d", oid, "2024-01-01T10:05:00Z", "SUCCESS", "4"},
                                  {"e", oid, "2024-01-01T10:05:00Z", "SUCCESS", "9"}});
  runs = {{"2", {"COMPLETED", "SUCCESS"}}, {"3", {"COMPLETED", "SUCCESS"}}, {"4", {"COMPLETED", "SUCCESS"}}};
  poll_ok();
  std::vector<std::string> asked = client.runs;
  std::sort(asked.begin(), asked.end());
  // #1 was read in this very cycle; #9 is the commit's own check suite.
  EXPECT_EQ(asked, (std::vector<std::string>{"acme/web#2", "acme/web#3", "acme/web#4"}));
  EXPECT_EQ(env(c, "a").this_state, "DEPLOYING");
  EXPECT_EQ(env(c, "e").this_state, "DEPLOYING");
  EXPECT_EQ(env(c, "b").this_state, "SUCCESS");
}

// Two hosts' commit polls write runs.json from their own threads: what one
// learned since the other loaded the file is kept, and of two reads of one
// run the later wins.
TEST(RunsMemory, AWriteKeepsWhatAnotherWriterAddedMeanwhile) {
  test::TestHome home;
  const double now = 1'700'000'000.0;
  const RunsMemory loaded = load_runs_memory(); // empty, as the second writer found it
  ASSERT_TRUE(write_runs_memory({{"acme/web#1", RememberedRun{"COMPLETED", "SUCCESS", now - 5}},
                                 {"acme/web#2", RememberedRun{"COMPLETED", "FAILURE", now - 1}}},
                                now, k_runs_memory_life));
  RunsMemory mine = loaded;
  mine["ghe.example.com/acme/web#1"] = RememberedRun{"IN_PROGRESS", std::nullopt, now - 2};
  mine["acme/web#2"] = RememberedRun{"IN_PROGRESS", std::nullopt, now - 3}; // older than the file's
  ASSERT_TRUE(write_runs_memory(mine, now, k_runs_memory_life));
  const RunsMemory merged = load_runs_memory();
  EXPECT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged.at("acme/web#1").conclusion, "SUCCESS");
  EXPECT_EQ(merged.at("acme/web#2").conclusion, "FAILURE");
  EXPECT_EQ(merged.at("ghe.example.com/acme/web#1").status, "IN_PROGRESS");
}

TEST_F(CommitPoll, ContainsOnlyGrows) {
  const std::string newer = "999999aaaa000000000000000000000000000000";
  const std::string known = "888888bbbb000000000000000000000000000000";
  CommitSummary running;
  running.oid = oid;
  ASSERT_TRUE(write_commit_record(
      c, CommitRecord{c.text(), static_cast<std::int64_t>(k_t0) - 60, false, running, {{known, false}, {"77", true}}}));
  watch(c);
  github[c.text()] = commit_node(oid, {suite("ci", "IN_PROGRESS", "")},
                                 {{"production", newer, "2024-01-01T11:00:00Z", "SUCCESS", std::nullopt},
                                  {"staging", known, "2024-01-01T11:00:00Z", "SUCCESS", std::nullopt}});
  client.on_compare = [](const std::string&, const std::string&, const std::string&, const std::string&) {
    return ApiResult<bool>(false);
  };
  poll_ok();
  EXPECT_EQ(client.compares, std::vector<std::string>{"acme/web " + oid + "..." + newer}); // known: not again
  EXPECT_EQ(record(c)->contains, (std::map<std::string, bool>{{known, false}, {newer, false}, {"77", true}}));
  EXPECT_EQ(env(c, "staging").live, false);
}

TEST_F(CommitPoll, RestFailuresOtherThanRateLimitsAreIgnored) {
  const std::string newer = "999999aaaa000000000000000000000000000000";
  watch(c);
  github[c.text()] = commit_node(oid, {suite("ci", "IN_PROGRESS", "")},
                                 {{"production", newer, "2024-01-01T11:00:00Z", "SUCCESS", "404"},
                                  {"staging", newer, "2024-01-01T11:00:00Z", "SUCCESS", std::nullopt}});
  client.on_compare = [](const std::string&, const std::string&, const std::string&, const std::string&) {
    return ApiResult<bool>(fail(ApiError{"compare HTTP 404: Not Found", {}, false, false}));
  };
  poll_ok();
  EXPECT_TRUE(env(c, "production").deploying); // run 404 has no answer: in progress
  EXPECT_TRUE(record(c)->contains.empty());
  EXPECT_EQ(env(c, "staging").live, false);
}

TEST_F(CommitPoll, RateLimitedRestCallFailsTheCycleAndKeepsWhatWasWritten) {
  const CommitRef gone{"acme", "web", "0000000"};
  const std::string newer = "999999aaaa000000000000000000000000000000";
  watch(gone);
  watch(c);
  github[gone.text()] = nullptr;
  github[c.text()] = commit_node(oid, {suite("ci", "IN_PROGRESS", "")},
                                 {{"production", newer, "2024-01-01T11:00:00Z", "SUCCESS", "77"}});
  client.on_run = [](const std::string&, const std::string&, const std::string&) {
    return ApiResult<WorkflowRun>(fail(rate_limited()));
  };
  auto r = poll();
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().api);
  EXPECT_TRUE(r.error().api->rate_limited);
  EXPECT_TRUE(record(gone)->missing);
  EXPECT_FALSE(record(c));
  EXPECT_FALSE(std::filesystem::exists(runs_path()));

  // The same for a compare.
  client.on_run = [](const std::string&, const std::string&, const std::string&) {
    return ApiResult<WorkflowRun>(WorkflowRun{"COMPLETED", "SUCCESS"});
  };
  client.on_compare = [](const std::string&, const std::string&, const std::string&, const std::string&) {
    return ApiResult<bool>(fail(rate_limited()));
  };
  r = poll();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().api->message, "API rate limit exceeded");
  EXPECT_FALSE(record(c));
}

TEST_F(CommitPoll, WriteFailuresFailTheCycleAsOsErrors) {
  watch(c);
  github[c.text()] = commit_node(oid, {suite("ci", "IN_PROGRESS", "")});
  // A directory where a file belongs cannot be replaced by a rename.
  const std::vector<std::filesystem::path> blocked = {events_path(), commit_record_path(c), runs_path()};
  for (const std::filesystem::path& path : blocked) {
    std::filesystem::create_directories(path / "blocker");
    auto r = poll();
    ASSERT_FALSE(r) << path;
    EXPECT_FALSE(r.error().api);
    EXPECT_EQ(r.error().internal.rfind("OSError: ", 0), 0u) << r.error().internal;
    std::filesystem::remove_all(path);
  }
  EXPECT_TRUE(poll());
}

TEST_F(CommitPoll, AnExceptionInAWorkerReachesTheCallerAsAFailedPoll) {
  const std::string newer = "999999aaaa000000000000000000000000000000";
  watch(c);
  github[c.text()] = commit_node(oid, {suite("ci", "IN_PROGRESS", "")},
                                 {{"production", newer, "2024-01-01T11:00:00Z", "SUCCESS", "1"},
                                  {"staging", newer, "2024-01-01T11:00:00Z", "SUCCESS", "2"},
                                  {"qa", newer, "2024-01-01T11:00:00Z", "SUCCESS", "3"}});
  client.on_run = [](const std::string&, const std::string&, const std::string& id) {
    if (id == "2") {
      throw std::runtime_error("boom in a worker");
    }
    return ApiResult<WorkflowRun>(WorkflowRun{"COMPLETED", "SUCCESS"});
  };
  EXPECT_THROW((void)poll(), std::runtime_error);

  // Inside the daemon's iteration the same throw is one crashed poll.
  DaemonState state;
  test::FakeClock clock{k_t0};
  std::vector<std::string> log;
  poll_iteration(
      state, 60, clock,
      [&](DaemonState&) -> PollResult {
        auto commits = poll();
        return commits ? PollResult(PollOutcome{}) : PollResult(fail(commits.error()));
      },
      [&](std::string_view line) { log.emplace_back(line); });
  EXPECT_EQ(daemon_status_json(state.status)["last_error"], "panic: boom in a worker");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("poll crashed: panic: boom in a worker", 0), 0u);
}

} // namespace
} // namespace vantle
