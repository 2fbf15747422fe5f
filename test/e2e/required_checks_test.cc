// Required checks, the merge queue, what to do after red and `wait --json`,
// end to end: the built vantle and its daemon against the fake GitHub.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pr_nodes.h"
#include "support/temp.h"
#include "support/world.h"
#include "util/json.h"

namespace vantle::test {
namespace {

// One finished check run. Only a failed one carries a title, summary, annotation and workflow run,
// which is where the details under a red answer come from.
Json run(const std::string& name, const char* conclusion, bool required) {
  Json r{{"__typename", "CheckRun"}, {"name", name},           {"status", "COMPLETED"},
         {"conclusion", conclusion}, {"isRequired", required}, {"detailsUrl", "https://ci/" + name}};
  // Wrapped in a string because == on two char pointers would compare addresses.
  if (std::string(conclusion) == "FAILURE") {
    r["title"] = name + " failed";
    // Two lines on purpose: the expected output holds only the first.
    r["summary"] = "1 error\nmore text";
    r["annotations"] = {{"nodes",
                         {{{"message", "expected ';'"},
                           {"path", "src/main.cc"},
                           {"location", {{"start", {{"line", 42}}}}},
                           {"annotationLevel", "FAILURE"}}}}};
    // This id is what ends up in the suggested command, "gh run rerun 123456 --failed".
    r["checkSuite"] = {{"workflowRun", {{"databaseId", 123456}}}};
  }
  return r;
}

// Takes the node by value, so the caller's node is not changed and the edited copy is returned.
// With position 3 and an estimate of 720 s, the state line reads "queued 3rd, about 12 min" (720 /
// 60).
Json queued(Json node, const char* state, int position) {
  node["isInMergeQueue"] = true;
  node["mergeQueueEntry"] = {
      {"state", state}, {"position", position}, {"estimatedTimeToMerge", 720}, {"enqueuedAt", "2024-05-01T10:00:00Z"}};
  return node;
}

// #12: its optional lint failed, the required build passed. #13: its
// required test failed. #14: third in the merge queue.
Json scenario() {
  // The required flag is what separates #12 from #13: both have the rollup FAILURE and one failed
  // run, but only in #13 is the failed run required. #14 has no list of runs.
  return {{"repos", {"acme/web"}},
          {"search", {"acme/web#12", "acme/web#13", "acme/web#14"}},
          {"prs",
           {{"acme/web#12", pr_node({.number = 12, .rollup = "FAILURE"})},
            {"acme/web#13", pr_node({.number = 13, .rollup = "FAILURE"})},
            {"acme/web#14", queued(pr_node({.number = 14}), "QUEUED", 3)}}},
          {"contexts",
           {{"acme/web#12", Json::array({run("build", "SUCCESS", true), run("lint", "FAILURE", false)})},
            {"acme/web#13", Json::array({run("build", "SUCCESS", true), run("test", "FAILURE", true)})}}}};
}

// The part that the lines of #12 and #13 share. It goes between the checks and the names of the
// failed ones.
const std::string k_tail = " review=none merge=CLEAN head=3f2a9c1b0d";

// World comes before daemon here as well, so that the daemon is destroyed first. Tests start it
// themselves, which leaves room to change the scenario before the first poll.
class RequiredChecks : public ::testing::Test {
protected:
  RequiredChecks() { world.write_config("interval = 4\n"); }
  // Returns void because ASSERT_TRUE leaves the function with a plain return.
  void start_daemon() {
    daemon = world.start_daemon();
    ASSERT_TRUE(World::eventually([&] { return truthy(json_at(world.daemon_json(), {"last_poll_ok"})); }, 60))
        << daemon->out() << daemon->err();
  }
  World world{scenario()};
  std::unique_ptr<BackgroundProcess> daemon;
};

TEST_F(RequiredChecks, RequiredGreenAndWhatToDoAfterRed) {
  start_daemon();
  // The bracket appears because the two results differ: all checks together failed through lint,
  // the required ones passed. The line for #13 below has no bracket, since there the required
  // result is FAILURE too.
  const std::string line12 = "acme/web#12 OPEN checks=FAILURE (required: SUCCESS)" + k_tail + " failing: lint";
  // Runs the command until the daemon has recorded the checks. The one after << runs only on
  // failure, to show the last answer.
  ASSERT_TRUE(World::eventually([&] {
    return world.vantle({"state", "acme/web#12"}).out.rfind(line12, 0) == 0;
  })) << world.vantle({"state", "acme/web#12"}).out;
  // Assembled from the fields run() sets: title, first line of the summary, then level, path and
  // line of the annotation.
  const std::string details = "\n  lint: lint failed - 1 error\n    FAILURE src/main.cc:42: expected ';'\n"
                              "  re-run: gh run rerun 123456 --failed\n";
  const std::string line13 = "acme/web#13 OPEN checks=FAILURE" + k_tail + " failing: test";
  const std::string details13 = "\n  test: test failed - 1 error\n    FAILURE src/main.cc:42: expected ';'\n"
                                "  re-run: gh run rerun 123456 --failed\n";
  // Each output is compared as a whole. The first row therefore also proves that a wait that is
  // met prints no failure details, although lint is red.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } rows[] = {
      {{"wait", "acme/web#12", "--until", "required"}, 0, "required: " + line12 + "\n"},
      {{"wait", "acme/web#12", "--until", "green"},
       3,
       "cannot reach green (failed: lint, not required; the required checks passed: --until required): " + line12 +
           details},
      {{"wait", "acme/web#13", "--until", "required"},
       3,
       "cannot reach required (required failed: test): " + line13 + details13},
      {{"list", "--ready"}, 0, ""}, // review is missing: nothing is ready
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const RunResult r = world.vantle(row.args);
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(r.out, row.out);
  }
  const RunResult state = world.vantle({"state", "acme/web#13"});
  // substr(1) drops the newline that joins the details to the line before them.
  EXPECT_NE(state.out.find(details13.substr(1)), std::string::npos) << state.out;
  const Json json = Json::parse(world.vantle({"state", "acme/web#12", "--json"}).out);
  EXPECT_EQ(json["required"], "SUCCESS");
  // JSON gives the same facts as separate fields, so a program can see that the failed check is
  // not required without reading the text.
  EXPECT_EQ(json["failing"][0]["required"], false);
  EXPECT_EQ(json["failing"][0]["run_id"], 123456);
  EXPECT_EQ(json["failing"][0]["rerun"], "gh run rerun 123456 --failed");
  EXPECT_EQ(json["failing"][0]["annotations"][0]["where"], "src/main.cc:42");
}

TEST_F(RequiredChecks, WaitJsonForMetCannotHappenAndTimeout) {
  start_daemon();
  // The first success means the daemon has a usable record of #12, so the rows below do not run
  // into missing data for it.
  ASSERT_TRUE(World::eventually([&] {
    return world.vantle({"wait", "acme/web#12", "--until", "required"}).status == 0;
  }));
  const struct {
    std::vector<std::string> args;
    int status;
    // A Json, like reason, so that a row can expect null: a timeout has no condition that was
    // decided.
    Json condition;
    std::string ending;
    Json reason;
  } rows[] = {
      {{"wait", "acme/web#12", "--until", "required", "--json"}, 0, "required", "met", nullptr},
      {{"wait", "acme/web#13", "--until", "required", "--json"},
       3,
       "required",
       "cannot_happen",
       "required failed: test"},
      {{"wait", "acme/web#14", "--until", "merged", "--json", "--timeout", "1"}, 1, nullptr, "timeout", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const RunResult r = world.vantle(row.args);
    EXPECT_EQ(r.status, row.status) << r.err;
    // The first newline is also the last character, so the answer is a single line and ends
    // properly.
    ASSERT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out; // one compact line
    const Json answer = Json::parse(r.out);
    EXPECT_EQ(answer["status"], row.status);
    EXPECT_EQ(answer["condition"], row.condition);
    EXPECT_EQ(answer["ending"], row.ending);
    EXPECT_EQ(answer["reason"], row.reason);
    // The record, as `state --json` gives it (fetched_at may move on).
    Json state = Json::parse(world.vantle({"state", row.args[1], "--json"}).out);
    Json record = answer["record"];
    // Accepted only for the timeout row. For the other two endings a missing record fails the
    // check further down.
    if (row.ending == "timeout" && record.is_null()) {
      // A second is too short to be sure of a fresh read on a loaded
      // machine: then the answer has no record, and says so.
      EXPECT_EQ(answer["line"], "timeout: acme/web#14: no fresh data") << r.out;
      continue;
    }
    ASSERT_TRUE(record.is_object()) << r.out;
    // Removed on both sides, because the daemon may poll between the two commands.
    record.erase("fetched_at");
    state.erase("fetched_at");
    EXPECT_EQ(record, state);
  }
}

// Leaving the queue without a merge has to end a wait for "merged" at once with status 3, even
// though the PR is still open.
TEST_F(RequiredChecks, TheMergeQueueShownAndLeftUnmerged) {
  start_daemon();
  const std::string queued_line = "acme/web#14 OPEN checks=SUCCESS review=none merge=CLEAN queued 3rd, about 12 min "
                                  "head=3f2a9c1b0d";
  // The daemon must have recorded the PR in the queue first; otherwise there would be no change to
  // notice when it leaves.
  ASSERT_TRUE(World::eventually([&] {
    return world.vantle({"state", "acme/web#14"}).out.rfind(queued_line, 0) == 0;
  })) << world.vantle({"state", "acme/web#14"}).out;
  auto waiter = world.start({"wait", "acme/web#14", "--until", "merged", "--timeout", "120"});
  // The merge group's checks failed: GitHub drops the PR from the queue.
  world.github().update_scenario([](Json& s) {
    // Both fields have to go together, so that the node again looks like one outside the queue.
    // Its state stays OPEN.
    s["prs"]["acme/web#14"].erase("mergeQueueEntry");
    s["prs"]["acme/web#14"]["isInMergeQueue"] = false;
  });
  // Shorter than the 120 s the command was given, so a change that goes unnoticed shows as no
  // status at all and not as the command's own timeout.
  const std::optional<int> status = waiter->wait(90);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 3);
  // QUEUED in the first bracket is the state the entry had before it disappeared.
  EXPECT_EQ(waiter->out(), "cannot reach merged (removed from the merge queue: QUEUED): acme/web#14 OPEN "
                           "checks=SUCCESS review=none merge=CLEAN (removed from the merge queue) head=3f2a9c1b0d\n");
  // The event log has the queue's change.
  bool seen = false;
  std::istringstream events(read_file(world.state() / "events.jsonl"));
  for (std::string line; std::getline(events, line);) {
    const Json event = Json::parse(line);
    // Both sides must be in the same event: the queue entry in "from" and the departure in "to".
    seen = seen || (event["ref"] == "acme/web#14" && event["to"].contains("left_merge_queue") &&
                    event["from"].contains("merge_queue"));
  }
  EXPECT_TRUE(seen);
}

// Plays a server whose schema does not know the queue and required fields. Polling has to go on
// without them, and what cannot be known is shown as unknown.
TEST_F(RequiredChecks, AServerWithoutTheNewFieldsStillPolls) {
  // Set before the daemon starts, so that its very first poll meets the missing fields.
  world.github().update_scenario([](Json& s) { s["lacks"] = {"isInMergeQueue", "isRequired"}; });
  start_daemon();
  // The same PR reads "required: SUCCESS" when the server has isRequired. Without it, the passed
  // build must not be taken for the whole required set.
  const std::string line12 = "acme/web#12 OPEN checks=FAILURE (required: unknown)" + k_tail + " failing: lint";
  ASSERT_TRUE(World::eventually([&] {
    return world.vantle({"state", "acme/web#12"}).out.rfind(line12, 0) == 0;
  })) << world.vantle({"state", "acme/web#12"}).out;
  const RunResult r = world.vantle({"wait", "acme/web#12", "--until", "required"});
  // The wait that is met in the first test cannot be met here: with a failed check and the
  // required set unknown, nothing shows that lint is optional.
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "cannot reach required (failed: lint; required: unknown): " + line12 + "\n");
  EXPECT_EQ(world.vantle({"state", "acme/web#13"}).out.rfind("acme/web#13 OPEN checks=FAILURE (required: unknown)", 0),
            0u);
  // The batch read asked with the queue fields until the server said it has
  // none, and never again.
  std::size_t asking = 0;
  for (const RecordedRequest& request : world.github().requests()) {
    asking += request.body.find("isInMergeQueue") != std::string::npos ? 1 : 0;
  }
  EXPECT_GE(asking, 1u);
  // Three PRs give at most 1 request for all, 2 for the split into one and two, and 2 for the pair
  // split again: 1 + 2 + 2 = 5.
  EXPECT_LE(asking, 5u); // the document of the three PRs and its halves, down to single PRs
  // Later polls never ask again.
  const std::size_t requests = world.github().requests().size();
  ASSERT_TRUE(World::eventually([&] { return world.github().requests().size() > requests + 1; }, 60));
  std::size_t later = 0;
  // Counts again from the first request, so an equal total means that none of the new ones asked.
  for (const RecordedRequest& request : world.github().requests()) {
    later += request.body.find("isInMergeQueue") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(later, asking);
}

} // namespace
} // namespace vantle::test
