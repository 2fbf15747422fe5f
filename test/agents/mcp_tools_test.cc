// The tools of `vantle mcp`: the wait's answers for each way a wait ends,
// its cap and progress, and the command words of failures.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agents/mcp_tools.h"
#include "store/config.h"
#include "store/pr_record.h"
#include "store/waiters.h"
#include "support/daemon_status.h"
#include "support/fakes.h"
#include "support/temp.h"
#include "util/change_watch.h"
#include "util/io.h"
#include "wait/pr_display.h"

namespace vantle {
namespace {

// Only statuses 2 and 4 set on_err, so an answer of status 4 is marked for standard error while 0,
// 1 and 3 are not. The record is not set here; a test that needs one assigns pr_record afterwards.
WaitAnswer answer_of(int status, WaitEnding ending, std::string line) {
  WaitAnswer answer;
  answer.status = status;
  answer.ending = ending;
  answer.line = std::move(line);
  answer.on_err = status == 2 || status == 4;
  return answer;
}

// A waiter that ends as told, after a read at each of the given seconds
// waited (the clock moved there), or that runs `body` instead.
class FakeWaiter final : public McpWaiter {
public:
  explicit FakeWaiter(test::FakeClock& clock) : m_clock(clock) {}
  // The request is kept before anything else, so a test can count the calls and read their
  // arguments even when `body` takes over. With a body set, the ticks, notes and answer are
  // ignored.
  WaitAnswer wait(const WaitRequest& request, WaitFrontEnd& front, const WaitCancel& cancel) override {
    requests.push_back(request);
    if (body) {
      return body(request, front, cancel);
    }
    const double start = m_clock.monotonic();
    for (double waited : ticks) {
      // The ticks are seconds since this wait began, not steps, so the clock moves by the
      // difference: ticks of 1, 2 and 4.9 advance it by 1, 1 and 2.9. They must not decrease; a
      // repeated tick advances by 0. Counting from `start` lets a second wait reuse the same ticks
      // on a clock that has already moved.
      m_clock.advance(start + waited - m_clock.monotonic());
      // The time left is derived from the capped timeout in the request, so a timeout of 40 at
      // tick 15 leaves 25.
      front.progress(WaitSnapshot{request.until, request.label(), "a/b#1 OPEN checks=PENDING", 2.0,
                                  static_cast<double>(request.timeout) - waited});
    }
    // Notes come after the last tick and before the answer, so by the time wait returns the front
    // end has heard them all.
    for (const std::string& note : notes) {
      front.note(note);
    }
    return answer;
  }
  WaitAnswer answer;
  std::vector<double> ticks;
  std::vector<std::string> notes;
  std::vector<WaitRequest> requests;
  std::function<WaitAnswer(const WaitRequest&, WaitFrontEnd&, const WaitCancel&)> body;

private:
  // Held by reference, so the clock must outlive the waiter and be the same one the tools read if
  // the ticks are to count as time waited.
  test::FakeClock& m_clock;
};

// Commands that answer as told: each call is noted as a line ("state a/b#1
// fresh=false"); what it prints and returns is the reply kept under the
// line's first word (status 0 and nothing printed without one).
class FakeCommands final : public McpCommands {
public:
  // The result is either an exit status or an error message. Both texts are written whichever it
  // is, so a failing command can also have printed something.
  struct Reply {
    Result<int, std::string> result = 0;
    std::string out;
    std::string err;
  };
  Result<int, std::string> state(const std::string& ref, bool fresh, Io& io) override {
    return reply("state", fmt::format("state {} fresh={}", ref, fresh), io);
  }
  Result<int, std::string> list(bool ready, bool all, Io& io) override {
    return reply("list", fmt::format("list ready={} all={}", ready, all), io);
  }
  Result<int, std::string> watch(const std::vector<std::string>& refs, Io& io) override {
    return reply("watch", fmt::format("watch {}", fmt::join(refs, " ")), io);
  }
  Result<int, std::string> unwatch(const std::vector<std::string>& refs, Io& io) override {
    return reply("unwatch", fmt::format("unwatch {}", fmt::join(refs, " ")), io);
  }
  Result<int, std::string> status(Io& io) override { return reply("status", "status", io); }

  // Returns a copy taken under the lock, so the caller can read it while another thread still
  // calls the commands.
  std::vector<std::string> asked() {
    std::lock_guard lock(m_mutex);
    return m_asked;
  }
  // A second answer for the same command replaces the first, which lets one test change a
  // command's reply between two calls.
  void answer(const std::string& command, Reply reply) {
    std::lock_guard lock(m_mutex);
    m_replies.insert_or_assign(command, std::move(reply));
  }

private:
  // The call is noted before the reply is looked up, so a command that was given no reply still
  // shows in asked(). The lock is held until the texts are written, because `found` points into
  // the map that answer() changes.
  Result<int, std::string> reply(const std::string& command, std::string line, Io& io) {
    std::lock_guard lock(m_mutex);
    m_asked.push_back(std::move(line));
    const auto found = m_replies.find(command);
    if (found == m_replies.end()) {
      return 0;
    }
    io.out.write(found->second.out);
    io.err.write(found->second.err);
    return found->second.result;
  }

  // Guards both the noted calls and the replies.
  std::mutex m_mutex;
  std::vector<std::string> m_asked;
  std::map<std::string, Reply> m_replies;
};

// Both lists grow by one entry per report, so the same index in each belongs to the same report.
struct Notes {
  std::vector<double> progress;
  std::vector<std::string> messages;
};

// The tools are built on the members above them, so `tools` has to stay the last one declared: it
// is then constructed after, and destroyed before, what it refers to. Tests set up the waiter and
// the commands after the tools exist, and the next call sees the change.
class McpToolsTest : public ::testing::Test {
protected:
  // Runs a tool synchronously on the test's thread. Progress is asked for only when a Notes is
  // passed.
  Json call(const std::string& name, const Json& arguments, Notes* notes = nullptr) {
    McpCall call;
    call.name = name;
    call.arguments = arguments;
    call.revision = "2025-11-25";
    call.cancelled = &cancelled;
    if (notes != nullptr) {
      call.wants_progress = true;
      // The callback keeps a plain pointer, so the Notes must live until the call returns. The
      // total is dropped here; the timer test checks it.
      call.progress = [notes](double progress, std::optional<double>, const std::string& message) {
        notes->progress.push_back(progress);
        notes->messages.push_back(message);
      };
    }
    return tools.call(call);
  }

  test::TestHome home;
  Config config;
  test::FakeClock clock;
  FakeWaiter waiter{clock};
  FakeCommands commands;
  std::atomic<bool> cancelled{false};
  // One call waits at most 50 s and reports progress at most every 5 s. The timeouts in the tests
  // below are chosen on either side of that 50.
  VantleTools tools{config, clock, waiter, commands, McpToolSettings{50, 5}};
};

TEST_F(McpToolsTest, EveryToolHasSchemasAndAnnotations) {
  // The exact list of names is compared further down, order included, and that is what makes the
  // fixed indexes 2 for watch and 5 for wait valid.
  const Json all = tools.tools();
  std::vector<std::string> names;
  for (const Json& tool : all) {
    names.push_back(tool["name"]);
    EXPECT_EQ(tool["inputSchema"]["type"], "object") << tool["name"];
    EXPECT_EQ(tool["outputSchema"]["type"], "object") << tool["name"];
    EXPECT_TRUE(tool["annotations"]["readOnlyHint"].is_boolean()) << tool["name"];
    EXPECT_TRUE(tool["description"].is_string()) << tool["name"];
  }
  EXPECT_EQ(names, (std::vector<std::string>{"state", "list", "watch", "unwatch", "status", "wait"}));
  EXPECT_EQ(all[2]["annotations"]["readOnlyHint"], false); // watch writes the watch list
  EXPECT_EQ(all[5]["annotations"]["readOnlyHint"], true);
}

TEST_F(McpToolsTest, TheWaitAnswersEachWayAWaitEnds) {
  struct Case {
    int status;
    WaitEnding ending;
    std::string line;
    // In seconds, against the cap of 50: 10 is granted in full, 600 is cut short.
    double timeout;
    std::string outcome; // empty: an error result
    std::string text;
  };
  // The two timeout rows get the same engine answer and differ only in the timeout asked for. With
  // 10 the caller's own time is up, so the outcome is `timeout`. With 600 the engine was given
  // only 50, so its timeout ends this call but not the caller's wait, and the outcome is
  // `still_waiting` with a text that says to call again. Both keep exit status 1. Error endings
  // have no outcome at all and answer with the bare line.
  const std::vector<Case> cases = {
      {0, WaitEnding::met, "green: a/b#1 OPEN checks=SUCCESS", 10, "met", "green: a/b#1 OPEN checks=SUCCESS"},
      {3, WaitEnding::cannot_happen, "cannot reach merged: a/b#1 CLOSED", 10, "unreachable",
       "cannot reach merged: a/b#1 CLOSED"},
      {1, WaitEnding::timeout, "timeout: a/b#1 OPEN checks=PENDING", 10, "timeout",
       "timeout: a/b#1 OPEN checks=PENDING"},
      {1, WaitEnding::timeout, "timeout: a/b#1 OPEN checks=PENDING", 600, "still_waiting",
       "still waiting: a/b#1 OPEN checks=PENDING (this call ends after 50 s; call wait again, it costs no GitHub "
       "request)"},
      {4, WaitEnding::error, "vantle daemon stopped polling while waiting", 10, "",
       "vantle daemon stopped polling while waiting"},
      {2, WaitEnding::error, "vantle: a/b#1: no such pull request", 10, "", "vantle: a/b#1: no such pull request"},
      {4, WaitEnding::error, "GitHub refused acme/web#1: Resource not accessible", 10, "",
       "GitHub refused acme/web#1: Resource not accessible"},
  };
  for (const Case& c : cases) {
    waiter.answer = answer_of(c.status, c.ending, c.line);
    const Json result = call("wait", {{"ref", "a/b#1"}, {"until", "green"}, {"timeout", c.timeout}});
    EXPECT_EQ(result["content"][0]["text"], c.text) << c.line;
    if (c.outcome.empty()) {
      EXPECT_EQ(result["isError"], true);
      EXPECT_FALSE(result.contains("structuredContent"));
    } else {
      // Reading with a default accepts a result that leaves isError out as well as one that says
      // false.
      EXPECT_FALSE(result.value("isError", false));
      EXPECT_EQ(result["structuredContent"]["outcome"], c.outcome);
      EXPECT_EQ(result["structuredContent"]["exit_status"], c.status);
      // The structured line stays the engine's own even for `still_waiting`, where only the text
      // is reworded.
      EXPECT_EQ(result["structuredContent"]["line"], c.line);
      EXPECT_TRUE(result["structuredContent"]["state"].is_null()); // no record in this answer
    }
  }
}

// The record that decided is the answer's state, as `state --json` shows it;
// notes said on the way follow the line.
TEST_F(McpToolsTest, TheStateIsTheRecordThatDecidedAndNotesFollowTheLine) {
  waiter.answer = answer_of(0, WaitEnding::met, "green: acme/web#12 OPEN checks=SUCCESS");
  Summary summary;
  summary.state = "OPEN";
  summary.checks = "SUCCESS";
  summary.head = "3f2a9c1b0d";
  // The record is set after answer_of, which leaves it out; it stands in for the record the engine
  // decided on.
  waiter.answer.pr_record = PrRecord{"acme/web#12", 1'700'000'000, summary, {}, std::nullopt};
  waiter.notes = {"the watch list was not updated: busy"};
  const Json result = call("wait", {{"ref", "acme/web#12"}, {"until", "green"}, {"timeout", 5}});
  // The first check holds the state to the same function the expected value comes from, so the ref
  // is also compared with a literal to show that the object really has content.
  EXPECT_EQ(result["structuredContent"]["state"], pr_json(*waiter.answer.pr_record, true));
  EXPECT_EQ(result["structuredContent"]["state"]["ref"], "acme/web#12");
  // Each note is put on a line of its own behind "note: ", after the answer's line.
  EXPECT_EQ(result["content"][0]["text"],
            "green: acme/web#12 OPEN checks=SUCCESS\nnote: the watch list was not updated: busy");
}

TEST_F(McpToolsTest, TheTimeoutIsCappedByTheServersLimit) {
  struct Case {
    Json timeout;
    std::uint64_t given;
  };
  // A null row leaves the argument out and gets the full cap of 50. Fractions round up to whole
  // seconds: 49.5 becomes 50 and 0.2 becomes 1, where rounding to nearest would give 0. A timeout
  // of 0 stays 0 and is not taken for a missing one, and 3600 is cut to 50.
  for (const Case& c : std::vector<Case>{{nullptr, 50}, {10, 10}, {0, 0}, {49.5, 50}, {0.2, 1}, {3600, 50}}) {
    // The waiter adds up requests across calls, so each row starts from an empty list.
    waiter.requests.clear();
    Json arguments = {{"ref", "a/b#1"}, {"until", "green,merged"}};
    if (!c.timeout.is_null()) {
      arguments["timeout"] = c.timeout;
    }
    call("wait", arguments);
    // Asserted rather than expected, since the lines below read element 0.
    ASSERT_EQ(waiter.requests.size(), 1u);
    EXPECT_EQ(waiter.requests[0].timeout, c.given) << c.timeout;
    EXPECT_EQ(waiter.requests[0].kind, WaitKind::pr);
    EXPECT_EQ(waiter.requests[0].label(), "a/b#1");
    // The text of `until` is passed on as given, and its parts, split at the comma, come
    // separately as the conditions.
    EXPECT_EQ(waiter.requests[0].until, "green,merged");
    EXPECT_EQ(waiter.requests[0].conditions, (std::vector<std::string>{"green", "merged"}));
  }
  // A commit: its environment and workflow go with it.
  waiter.requests.clear();
  call("wait", {{"ref", "acme/web@3f2a9c1b0d3f2a9c1b0d3f2a9c1b0d3f2a9c1b0d"},
                {"until", "deployed"},
                {"env", "staging"},
                {"workflow", "ci"},
                {"timeout", 30}});
  ASSERT_EQ(waiter.requests.size(), 1u);
  EXPECT_EQ(waiter.requests[0].kind, WaitKind::commit);
  EXPECT_EQ(waiter.requests[0].env, "staging");
  EXPECT_EQ(waiter.requests[0].workflow, "ci");
  EXPECT_EQ(waiter.requests[0].timeout, 30u);
}

TEST_F(McpToolsTest, BadArgumentsAreToolErrorsThatNameTheArgument) {
  struct Case {
    std::string tool;
    Json arguments;
    std::string word;
  };
  // The rows cover a missing argument, a wrong type, a value out of range, a misspelled condition,
  // a condition that does not apply to a commit, an unreadable ref, and a list that is empty or
  // has a non-string entry. A number sent as the string "5" is refused, not converted.
  for (const Case& c :
       std::vector<Case>{{"wait", Json::object(), "'ref'"},
                         {"wait", {{"ref", "a/b#1"}}, "'until'"},
                         {"wait", {{"ref", 5}, {"until", "green"}}, "'ref'"},
                         {"wait", {{"ref", "a/b#1"}, {"until", "green"}, {"timeout", -1}}, "'timeout'"},
                         {"wait", {{"ref", "a/b#1"}, {"until", "green"}, {"timeout", "5"}}, "'timeout'"},
                         {"wait", {{"ref", "a/b#1"}, {"until", "gren"}}, "unknown condition 'gren' (use: "},
                         {"wait", {{"ref", "acme/web@3f2a9c1"}, {"until", "merged"}}, "for a commit"},
                         {"wait", {{"ref", "acme/web#x"}, {"until", "green"}}, "vantle: cannot read 'acme/web#x'"},
                         {"state", Json::object(), "'ref'"},
                         {"state", {{"ref", "a/b#1"}, {"fresh", "yes"}}, "'fresh'"},
                         {"list", {{"all", 1}}, "'all'"},
                         {"watch", {{"refs", Json::array()}}, "'refs'"},
                         {"watch", {{"refs", {"a/b#1", 2}}}, "'refs'"},
                         {"unwatch", Json::object(), "'refs'"}}) {
    waiter.requests.clear();
    const Json result = call(c.tool, c.arguments);
    EXPECT_EQ(result["isError"], true) << c.tool << c.arguments;
    // Only a part of the message is compared, so its wording can change as long as it still names
    // the argument or the condition at fault.
    EXPECT_NE(result["content"][0]["text"].get<std::string>().find(c.word), std::string::npos)
        << result["content"][0]["text"];
    // A bad argument has to be caught before the engine is asked, so no request may have reached
    // the waiter.
    EXPECT_TRUE(waiter.requests.empty());
  }
}

// After the engine's reads, at most every 5 s: the first at once, each
// strictly above the one before, with the condition, the item, the time
// left and the summary.
TEST_F(McpToolsTest, ProgressComesEveryFewSecondsGrowingWithTheTimeLeft) {
  waiter.answer = answer_of(1, WaitEnding::timeout, "timeout: a/b#1 OPEN");
  // With reports at least 5 s apart, the one at 1 allows the next from 6: 5.9 is only 4.9 later
  // and is skipped, 6 goes out. After that 10.2 and 10.3 are too early and 15 goes out. The second
  // 15 is 0 s later and would also not grow, so it is dropped.
  waiter.ticks = {1, 2, 4.9, 5.9, 6, 9, 10.2, 10.3, 15, 15};
  Notes notes;
  call("wait", {{"ref", "a/b#1"}, {"until", "green"}, {"timeout", 40}}, &notes);
  EXPECT_EQ(notes.progress, (std::vector<double>{1, 6, 15}));
  ASSERT_EQ(notes.messages.size(), 3u);
  // The time left is 40 - 1 = 39 at the first report and 40 - 15 = 25 at the third.
  EXPECT_EQ(notes.messages[0], "still waiting for green on a/b#1 (39 s left): a/b#1 OPEN checks=PENDING");
  EXPECT_EQ(notes.messages[2], "still waiting for green on a/b#1 (25 s left): a/b#1 OPEN checks=PENDING");
  // Without a token nothing is reported.
  Notes none;
  call("wait", {{"ref", "a/b#1"}, {"until", "green"}, {"timeout", 40}});
  EXPECT_TRUE(none.progress.empty());
}

// An engine that reads rarely still reports: the timer sends the last
// snapshot again with its time left brought up to now; and the client's
// cancel reaches the engine.
TEST(McpToolsTimer, ProgressGoesOnBetweenReadsAndACancelReachesTheEngine) {
  test::TestHome home;
  Config config;
  // The real clock is needed because the reports come from a timer while the engine sits idle. The
  // fake clock only satisfies the waiter's constructor; with `body` set, its ticks are never
  // played.
  SystemClock clock;
  test::FakeClock unused;
  FakeWaiter waiter(unused);
  FakeCommands commands;
  VantleTools tools(config, clock, waiter, commands, McpToolSettings{50, 0.2});
  std::atomic<bool> cancelled{false};
  std::atomic<bool> saw_cancel{false};
  // The engine sends a single snapshot and then idles until it is cancelled, so every report after
  // the first has to come from the timer.
  waiter.body = [&](const WaitRequest& request, WaitFrontEnd& front, const WaitCancel& cancel) {
    front.progress(WaitSnapshot{request.until, request.label(), std::nullopt, std::nullopt, 40});
    const double end = clock.monotonic() + 30; // a bound against a hang only
    while (!cancel.cancelled() && clock.monotonic() < end) {
      clock.sleep(0.01);
    }
    // Stored from the cancel itself, so a loop that ended at the 30 s bound leaves false and fails
    // the test.
    saw_cancel = cancel.cancelled();
    return answer_of(1, WaitEnding::cancelled, "cancelled: a/b#1: no fresh data");
  };
  // Guards the two lists, since reports can come from another thread than the one that reads the
  // lists at the end.
  std::mutex mutex;
  std::vector<double> values;
  std::vector<std::string> messages;
  McpCall call;
  call.name = "wait";
  call.arguments = {{"ref", "a/b#1"}, {"until", "green"}, {"timeout", 40}};
  call.revision = "2025-11-25";
  call.cancelled = &cancelled;
  call.wants_progress = true;
  call.progress = [&](double value, std::optional<double> total, const std::string& message) {
    std::lock_guard lock(mutex);
    values.push_back(value);
    messages.push_back(message);
    // The total is the timeout asked for, 40, which is below the cap of 50. An absent total would
    // fail the comparison too.
    EXPECT_EQ(total, 40);
    // The fourth report cancels the call from inside its own callback. At an interval of 0.2 s
    // that means at least three repeats by the timer before the engine is told to stop.
    if (values.size() == 4) {
      cancelled = true;
    }
  };
  std::thread waiting([&] { tools.call(call); });
  waiting.join();
  EXPECT_TRUE(saw_cancel);
  std::lock_guard lock(mutex);
  // More than four is allowed, because another report may go out before the engine notices the
  // cancel.
  ASSERT_GE(values.size(), 4u);
  for (std::size_t i = 1; i < values.size(); ++i) {
    EXPECT_GT(values[i], values[i - 1]);
  }
  // The snapshot has no summary, and the message says "no data yet" in its place.
  EXPECT_EQ(messages[0], "still waiting for green on a/b#1 (40 s left): no data yet");
}

// Each tool asks its command with the call's arguments, and answers with
// the command's JSON, or with its words when it fails: its error message as
// the command line prints it, else what it printed on standard error, else on
// standard output.
TEST_F(McpToolsTest, EachToolAsksItsCommandAndAnswersWithItsJsonOrItsWords) {
  struct Case {
    std::string tool;
    Json arguments;
    FakeCommands::Reply reply;
    std::string asked;
    Json structured; // null: an error result
    std::string text;
  };
  // A tool checks the shape of the JSON as well as the status: `state` wants an object, so "[]"
  // with status 0 is an error, and `list` wants an array, so "{}" is one. The list is wrapped as
  // {"prs": [...]} to make the structured content an object. For `watch` only the "watching ..."
  // lines count as refs, and the note between them stays in the text. `unwatch` prints nothing, so
  // its answer is built from the refs it was given. The final newline is dropped throughout.
  const std::vector<Case> cases = {
      {"state",
       {{"ref", "acme/web#12"}},
       {0, "{\"ref\":\"acme/web#12\"}\n", ""},
       "state acme/web#12 fresh=false",
       {{"ref", "acme/web#12"}},
       "{\"ref\":\"acme/web#12\"}"},
      {"state",
       {{"ref", "acme/web#12"}, {"fresh", true}},
       {0, "{\"ref\":\"acme/web#12\"}\n", ""},
       "state acme/web#12 fresh=true",
       {{"ref", "acme/web#12"}},
       "{\"ref\":\"acme/web#12\"}"},
      {"state",
       {{"ref", "web"}},
       {fail(std::string("cannot read 'web'")), "", ""},
       "state web fresh=false",
       nullptr,
       "vantle: cannot read 'web'"},
      {"state",
       {{"ref", "acme/web#12"}},
       {1, "", "vantle: acme/web#12: no record yet\n"},
       "state acme/web#12 fresh=false",
       nullptr,
       "vantle: acme/web#12: no record yet"},
      {"state", {{"ref", "acme/web#12"}}, {0, "[]\n", ""}, "state acme/web#12 fresh=false", nullptr, "[]"},
      {"list", {{"ready", true}}, {0, "[]\n", ""}, "list ready=true all=false", {{"prs", Json::array()}}, "[]"},
      {"list",
       {{"all", true}},
       {0, "[{\"ref\":\"a/b#1\"}]\n", ""},
       "list ready=false all=true",
       {{"prs", {{{"ref", "a/b#1"}}}}},
       "[{\"ref\":\"a/b#1\"}]"},
      {"list", Json::object(), {0, "{}\n", ""}, "list ready=false all=false", nullptr, "{}"},
      {"list",
       Json::object(),
       {3, "", ""},
       "list ready=false all=false",
       nullptr,
       "vantle: the command ended with status 3"},
      {"watch",
       {{"refs", {"acme/web#12", "acme/web#13"}}},
       {0, "watching acme/web#12\nnote: something\nwatching acme/web#13\n", ""},
       "watch acme/web#12 acme/web#13",
       {{"watching", {"acme/web#12", "acme/web#13"}}},
       "watching acme/web#12\nnote: something\nwatching acme/web#13"},
      {"watch",
       {{"refs", {"acme/web#12"}}},
       {fail(std::string("the watch list is busy")), "", ""},
       "watch acme/web#12",
       nullptr,
       "vantle: the watch list is busy"},
      {"unwatch",
       {{"refs", {"acme/web#12", "acme/web#13"}}},
       {0, "", ""},
       "unwatch acme/web#12 acme/web#13",
       {{"unwatched", {"acme/web#12", "acme/web#13"}}},
       "unwatched acme/web#12, acme/web#13"},
      // A daemon that is not healthy is the status tool's answer, not a
      // failure.
      {"status",
       Json::object(),
       {4, "{\"healthy\":false}\n", ""},
       "status",
       {{"healthy", false}},
       "{\"healthy\":false}"},
  };
  for (const Case& c : cases) {
    // New commands and new tools for each row, so asked() holds this row's call alone and no reply
    // carries over.
    FakeCommands fake;
    fake.answer(c.tool, c.reply);
    VantleTools tools_here(config, clock, waiter, fake, McpToolSettings{50, 5});
    McpCall one;
    one.name = c.tool;
    one.arguments = c.arguments;
    one.revision = "2025-11-25";
    one.cancelled = &cancelled;
    const Json result = tools_here.call(one);
    // Comparing the whole list shows that the command was asked once and no other command was.
    EXPECT_EQ(fake.asked(), std::vector<std::string>{c.asked}) << c.tool << c.arguments;
    EXPECT_EQ(result["content"][0]["text"], c.text) << c.tool << c.arguments;
    if (c.structured.is_null()) {
      EXPECT_EQ(result["isError"], true) << c.tool << c.arguments;
      EXPECT_FALSE(result.contains("structuredContent")) << c.tool << c.arguments;
    } else {
      EXPECT_FALSE(result.value("isError", false)) << c.tool << c.arguments;
      EXPECT_EQ(result["structuredContent"], c.structured) << c.tool << c.arguments;
    }
  }
}

// A commit's wait answers without a record: its state is what `state` says
// of it, when it has a record.
TEST_F(McpToolsTest, ACommitsStateComesFromTheStateCommand) {
  const std::string ref = "acme/web@3f2a9c1b0d3f2a9c1b0d3f2a9c1b0d3f2a9c1b0d";
  // There is no pr_record in this answer, which is what makes the wait tool turn to the state
  // command.
  waiter.answer = answer_of(0, WaitEnding::met, "checks: acme/web@3f2a9c1 SUCCESS");
  commands.answer("state", {0, "{\"sha\":\"3f2a9c1\"}\n", ""});
  const Json met = call("wait", {{"ref", ref}, {"until", "checks"}, {"timeout", 5}});
  // Checked before the second call, which adds another line to the same list.
  EXPECT_EQ(commands.asked(), std::vector<std::string>{"state " + ref + " fresh=false"});
  EXPECT_EQ(met["structuredContent"]["state"], Json({{"sha", "3f2a9c1"}})) << met;
  commands.answer("state", {1, "", "vantle: no record yet\n"});
  const Json none = call("wait", {{"ref", ref}, {"until", "checks"}, {"timeout", 5}});
  // A state command that fails costs the answer only its state: the wait itself was met and is
  // still reported so, not as an error.
  EXPECT_TRUE(none["structuredContent"]["state"].is_null()) << none;
  EXPECT_EQ(none["structuredContent"]["outcome"], "met") << none;
}

// The real engine, two waits at once in one server: each keeps a waiter
// file of its own (the daemon's fast lane reads both items), one ends green
// on its record, the other is cancelled, and neither leaves a file behind.
TEST(McpToolsEngine, TwoWaitsAtOnceEachKeepTheirWaiterFile) {
  test::TestHome home;
  Config config;
  SystemClock clock;
  // The engine is given a pointer to this, so it is declared before the waiter and outlives it.
  SystemChangeWatchSource changes;
  std::unique_ptr<McpWaiter> waiter = engine_waiter(clock, &changes);
  FakeCommands commands;
  VantleTools tools(config, clock, *waiter, commands, McpToolSettings{50, 5});
  // A wait can also end because the daemon stopped polling, so a live daemon's status is in place
  // before either wait starts.
  test::write_daemon_status(test::live_daemon(clock.now()));
  // Writing a ref again replaces its record, which is how the test moves an item from PENDING to
  // SUCCESS. A failed ASSERT in here leaves only the lambda, not the test.
  const auto put = [&](const PrRef& ref, const char* checks) {
    Summary summary;
    summary.state = "OPEN";
    summary.checks = checks;
    summary.head = "3f2a9c1b0d";
    ASSERT_TRUE(
        write_pr_record(ref, PrRecord{ref.text(), static_cast<std::int64_t>(clock.now()), summary, {}, std::nullopt}));
  };
  const PrRef first{"acme", "web", 12};
  const PrRef second{"acme", "web", 13};
  // Both start as PENDING, so neither wait can end before its waiter file has been seen.
  put(first, "PENDING");
  put(second, "PENDING");
  // One flag per wait, so that cancelling the second cannot end the first.
  std::atomic<bool> cancel_first{false};
  std::atomic<bool> cancel_second{false};
  const auto wait_on = [&](const PrRef& ref, std::atomic<bool>& cancelled) {
    McpCall call;
    call.name = "wait";
    call.arguments = {{"ref", ref.text()}, {"until", "green"}, {"timeout", 40}};
    call.revision = "2025-11-25";
    call.cancelled = &cancelled;
    return tools.call(call);
  };
  // The async policy is required: a deferred call would not start until get(), and the loop below
  // would never see two waiter files. Such a future also blocks in its destructor, so on an early
  // return the objects captured by reference outlive both calls.
  std::future<Json> one = std::async(std::launch::async, [&] { return wait_on(first, cancel_first); });
  std::future<Json> two = std::async(std::launch::async, [&] { return wait_on(second, cancel_second); });
  std::vector<Waiter> live;
  const double bound = clock.monotonic() + 30; // against a hang only
  // The list is read before the bound is checked, so `live` holds the latest reading whichever
  // condition ends the loop.
  while ((live = live_waiters(clock.now())).size() < 2 && clock.monotonic() < bound) {
    clock.sleep(0.01);
  }
  ASSERT_EQ(live.size(), 2u);
  std::set<std::string> refs;
  // Both waits run in this process and share its pid, so the serial is what tells their files
  // apart. The refs go into a set because the order of the files does not matter.
  for (const Waiter& w : live) {
    EXPECT_EQ(w.pid, ::getpid());
    EXPECT_GT(w.serial, 0u);
    refs.insert(w.ref);
  }
  EXPECT_EQ(refs, (std::set<std::string>{"acme/web#12", "acme/web#13"}));
  EXPECT_NE(live[0].serial, live[1].serial);

  // Only the first item's record changes, so only the first wait has a reason to end.
  put(first, "SUCCESS");
  ASSERT_EQ(one.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the first wait hangs";
  const Json green = one.get();
  EXPECT_EQ(green["structuredContent"]["outcome"], "met") << green;
  EXPECT_EQ(green["structuredContent"]["state"]["checks"], "SUCCESS") << green;
  // By the time a call has answered, its waiter file is gone, while that of the wait still running
  // stays.
  EXPECT_EQ(live_waiters(clock.now()).size(), 1u);
  cancel_second = true;
  ASSERT_EQ(two.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the cancel is not seen";
  two.get();
  // Looks at the directory itself instead of live_waiters, so a leftover file that no longer
  // counts as live would be found too.
  EXPECT_TRUE(std::filesystem::is_empty(waiters_dir()));
}

} // namespace
} // namespace vantle
