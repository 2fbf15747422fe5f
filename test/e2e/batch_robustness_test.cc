// The daemon against GitHub answers that concern one item of a batch: a PR
// number GraphQL cannot take, a document GitHub rejects for one PR, a part
// of an answer that timed out. The other PRs are read all the same.
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/json_file.h"
#include "support/world.h"
#include "util/json.h"

namespace vantle::test {
namespace {

namespace fs = std::filesystem;

const std::string k_invalid = "Field 'mergeQueueEntry' doesn't exist on type 'PullRequest'";
const std::string k_went_wrong =
    "Something went wrong while executing your query. This may be the result of a timeout, or it could be a GitHub "
    "bug.";

Json open_pr(int number) {
  const std::string sha = "3f2a9c1b0d4e5f60718293a4b5c6d7e8f901234" + std::to_string(number % 10);
  return Json{
      {"number", number},
      {"state", "OPEN"},
      {"title", "PR " + std::to_string(number)},
      {"headRefOid", sha},
      {"mergeStateStatus", "CLEAN"},
      {"commits",
       {{"nodes", Json::array({Json{{"commit", {{"oid", sha}, {"statusCheckRollup", {{"state", "SUCCESS"}}}}}}})}}}};
}

Json scenario_with(const std::vector<int>& numbers) {
  Json prs = Json::object();
  for (const int number : numbers) {
    prs["acme/web#" + std::to_string(number)] = open_pr(number);
  }
  return Json{{"prs", prs}};
}

fs::path record_file(const World& world, int number) {
  return world.state() / "prs" / ("acme__web__" + std::to_string(number) + ".json");
}

Json record(const World& world, int number) { return read_json_file(record_file(world, number)).value_or(Json()); }

double last_poll_ok(World& world) {
  const Json status = world.daemon_json();
  const Json& ok = json_at(status, {"last_poll_ok"});
  return ok.is_number() ? ok.get<double>() : 0;
}

TEST(BatchRobustness, APrNumberGraphqlCannotTakeIsMissingAndNeverSent) {
  World world(scenario_with({12}));
  world.write_config("interval = 2\n");
  auto daemon = world.start_daemon();
  ASSERT_TRUE(World::eventually([&] { return last_poll_ok(world) > 0; }, 60)) << daemon->out() << daemon->err();
  ASSERT_EQ(world.vantle({"watch", "acme/web#12"}).status, 0);
  for (const std::string number : {"2147483648", "3000000000"}) {
    SCOPED_TRACE(number);
    const std::string ref = "acme/web#" + number;
    std::optional<RunResult> state;
    ASSERT_TRUE(World::eventually(
        [&] {
          state = world.vantle({"state", ref});
          return state->status != 4; // no data yet: the daemon has not polled since
        },
        60))
        << state->out << state->err << daemon->out();
    EXPECT_EQ(state->status, 2) << state->out << state->err;
    EXPECT_EQ(without_waiting_line(state->err), ref + ": GitHub has no such pull request (typo, or no access)\n");
    EXPECT_EQ(state->out, "");
  }
  // The daemon's polls go on and read the other PR; no document ever held
  // the numbers.
  const double now = static_cast<double>(std::time(nullptr));
  ASSERT_TRUE(World::eventually([&] { return last_poll_ok(world) > now; }, 60)) << daemon->out();
  EXPECT_EQ(json_at(record(world, 12), {"summary", "state"}), "OPEN");
  EXPECT_TRUE(json_at(world.daemon_json(), {"last_error"}).is_null()) << world.daemon_json().dump();
  for (const RecordedRequest& request : world.github().requests()) {
    EXPECT_EQ(request.body.find("2147483648"), std::string::npos) << request.body;
    EXPECT_EQ(request.body.find("3000000000"), std::string::npos) << request.body;
  }
  EXPECT_TRUE(daemon->running());
}

struct RejectionCase {
  std::string name;
  std::string message;
  bool null_data; // a time-out answers "data": null, a validation error no data at all
};

// GitHub rejects every document that holds PR 6: the others of its batch are
// read, and PR 6's record says why, in GitHub's words.
TEST(BatchRobustness, ADocumentRejectedForOnePrRefusesThatPrAlone) {
  const std::vector<RejectionCase> cases = {
      {"a validation error", k_invalid, false},
      {"a time-out of the whole query", k_went_wrong, true},
  };
  for (const RejectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    World world(scenario_with({5, 6, 7, 8}));
    FailRule rule{.match = FailRule::Match::graphql,
                  .kind = FailRule::Kind::graphql_errors,
                  .errors = Json::array({Json{{"message", c.message}, {"locations", {{{"line", 3}, {"column", 5}}}}}}),
                  .contains = "pullRequest(number: 6)"};
    if (c.null_data) {
      rule.data = nullptr;
    }
    world.github().fail(rule);
    world.write_config("interval = 2\n");
    auto daemon = world.start_daemon();
    for (const std::string ref : {"acme/web#5", "acme/web#6", "acme/web#7", "acme/web#8"}) {
      ASSERT_EQ(world.vantle({"watch", ref}).status, 0);
    }
    ASSERT_TRUE(World::eventually(
        [&] {
          return json_at(record(world, 6), {"refused", "message"}) == c.message &&
                 json_at(record(world, 8), {"summary", "state"}) == "OPEN";
        },
        60))
        << daemon->out() << record(world, 6).dump();
    for (const int number : {5, 7, 8}) {
      EXPECT_EQ(json_at(record(world, number), {"summary", "state"}), "OPEN") << number;
      EXPECT_TRUE(json_at(record(world, number), {"refused"}).is_null()) << number;
    }
    const RunResult state = world.vantle({"state", "acme/web#6"});
    EXPECT_NE(state.err.find(c.message), std::string::npos) << state.out << state.err;
    const RunResult other = world.vantle({"state", "acme/web#7"});
    EXPECT_EQ(other.status, 0) << other.err;
    // The polls succeed: one PR does not fail them.
    const double now = static_cast<double>(std::time(nullptr));
    ASSERT_TRUE(World::eventually([&] { return last_poll_ok(world) > now; }, 60)) << daemon->out();
    EXPECT_TRUE(daemon->running());
  }
}

// One field of PR 5's answer times out after the PR was read: the PR is
// skipped this poll and its record kept as it was; a wait on it is not ended
// by a refusal.
TEST(BatchRobustness, AnAliasTimeOutKeepsTheRecordAndEndsNoWait) {
  World world(scenario_with({5, 6}));
  world.write_config("interval = 2\n");
  auto daemon = world.start_daemon();
  ASSERT_EQ(world.vantle({"watch", "acme/web#5"}).status, 0);
  ASSERT_EQ(world.vantle({"watch", "acme/web#6"}).status, 0);
  ASSERT_TRUE(World::eventually(
      [&] {
        return json_at(record(world, 5), {"summary", "state"}) == "OPEN";
      },
      60))
      << daemon->out();
  const Json before = record(world, 5);
  world.github().update_scenario([](Json& s) {
    s["refuse"]["acme/web#5"] = {{"message", k_went_wrong}, {"path", {"pullRequest", "commits"}}};
    s["prs"]["acme/web#6"]["title"] = "Renamed";
  });
  ASSERT_TRUE(World::eventually(
      [&] {
        return json_at(record(world, 6), {"summary", "title"}) == "Renamed";
      },
      60))
      << daemon->out();
  auto wait = world.start({"wait", "acme/web#5", "--until", "merged", "--timeout", "6", "--poll", "0.2"});
  ASSERT_TRUE(wait->wait(60).has_value()) << "the wait did not end";
  EXPECT_EQ(wait->wait(0), 1) << wait->out() << wait->err(); // its time ran out; nothing refused it
  EXPECT_EQ(wait->err().find("GitHub refused"), std::string::npos) << wait->err();
  const Json after = record(world, 5);
  EXPECT_TRUE(json_at(after, {"refused"}).is_null()) << after.dump();
  EXPECT_EQ(json_at(after, {"summary"}), json_at(before, {"summary"}));
  EXPECT_EQ(json_at(after, {"fetched_at"}), json_at(before, {"fetched_at"}));
  EXPECT_GE(json_at(world.daemon_json(), {"skipped"}), 1) << world.daemon_json().dump();
  EXPECT_EQ(json_at(world.daemon_json(), {"last_error"}),
            "GitHub failed to return 1 PRs/commits; their previous state is kept");
  const RunResult state = world.vantle({"state", "acme/web#5"});
  EXPECT_EQ(state.status, 0) << state.err;
  EXPECT_EQ(state.out.rfind("acme/web#5 OPEN checks=SUCCESS", 0), 0u) << state.out;
  EXPECT_EQ(without_waiting_line(state.err), "");
}

} // namespace
} // namespace vantle::test
