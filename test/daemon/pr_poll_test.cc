#include "daemon/pr_poll.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include "daemon/change_lane.h"
#include "store/commit_record.h"
#include "store/json_file.h"
#include "store/paths.h"
#include "store/waiters.h"
#include "store/watch_list.h"
#include "support/fake_client.h"
#include "support/fakes.h"
#include "support/lock_holder.h"
#include "support/temp.h"

namespace vantle {
namespace {

using test::FakeClient;
using test::FakeClock;

Json pr_node(const std::string& state, const std::string& rollup, const std::string& head = "abcdef0123456789",
             const std::string& title = "A title", const std::string& review = "") {
  Json commit = {{"oid", head},
                 {"committedDate", "2024-01-01T00:00:00Z"},
                 {"statusCheckRollup", {{"state", rollup}}},
                 {"checkSuites", {{"pageInfo", {{"hasNextPage", false}}}, {"nodes", Json::array()}}}};
  return {{"title", title},
          {"url", "https://github.com/x"},
          {"state", state},
          {"isDraft", false},
          {"mergeable", "MERGEABLE"},
          {"mergeStateStatus", "CLEAN"},
          {"reviewDecision", review.empty() ? Json(nullptr) : Json(review)},
          {"headRefOid", head},
          {"baseRefName", "main"},
          {"commits", {{"nodes", Json::array({{{"commit", commit}}})}}},
          {"latestReviews", {{"nodes", Json::array()}}}};
}

class PrPoll : public ::testing::Test {
protected:
  PrPoll() {
    auto owned = std::make_unique<FakeClient>();
    client = owned.get();
    state.client = std::move(owned);
    state.config.discover_every = 180;
    client->on_search = [this](const std::string&) {
      PrSearch found;
      found.prs = search;
      found.rate = Json{{"remaining", 4999}};
      return ApiResult<PrSearch>(found);
    };
    client->on_fetch_prs = [this](const std::vector<PrRef>& refs) {
      PrFetch fetched;
      for (const PrRef& ref : refs) {
        auto it = github.find(ref);
        if (it == github.end()) {
          continue; // left out, as a PR whose request kept failing
        }
        fetched.prs.emplace_back(ref, it->second.is_null() ? std::nullopt : std::optional<Json>(it->second));
      }
      fetched.rate = Json{{"remaining", 4998}};
      return ApiResult<PrFetch>(fetched);
    };
  }

  PollResult poll() {
    return run_poll(state, clock, [this](std::string_view line) { log.emplace_back(line); });
  }
  PollOutcome poll_ok() {
    PollResult r = poll();
    EXPECT_TRUE(r) << (r ? "" : r.error().api ? r.error().api->message : r.error().internal);
    return r ? *r : PollOutcome{};
  }
  std::optional<PrRecord> record(const PrRef& ref) { return load_pr_record(pr_record_path(ref)); }
  std::vector<Json> events() {
    std::vector<Json> out;
    std::istringstream lines(test::read_file(events_path()));
    for (std::string line; std::getline(lines, line);) {
      out.push_back(Json::parse(line));
    }
    return out;
  }

  test::TestHome home;
  FakeClock clock{1'700'000'000.0};
  DaemonState state;
  FakeClient* client = nullptr;
  std::vector<PrRef> search;
  std::map<PrRef, Json> github;
  std::vector<std::string> log;
  const PrRef a{"acme", "web", 1};
  const PrRef b{"acme", "web", 2};
  const PrRef c{"zeta", "api", 7};
};

TEST_F(PrPoll, FirstPollDiscoversReadsAndRecordsEveryPr) {
  search = {c, a, b, a};
  github = {{a, pr_node("OPEN", "SUCCESS")}, {b, pr_node("OPEN", "PENDING")}, {c, nullptr}};
  const PollOutcome out = poll_ok();
  EXPECT_EQ(client->searches, std::vector<std::string>{"is:pr is:open author:@me"});
  ASSERT_EQ(client->pr_fetches.size(), 1u);
  EXPECT_EQ(client->pr_fetches[0], (std::vector<PrRef>{a, b, c})); // PrRef order, no duplicates
  EXPECT_EQ(out.prs_read, 3u);
  EXPECT_EQ(out.changed, 2u);
  EXPECT_EQ(out.skipped, 0u);
  EXPECT_EQ(out.rate, Json({{"remaining", 4998}}));
  ASSERT_TRUE(record(c)); // GitHub answered null: recorded as missing, without an event
  EXPECT_TRUE(record(c)->missing);
  ASSERT_TRUE(record(a));
  EXPECT_EQ(record(a)->ref, "acme/web#1");
  EXPECT_EQ(record(a)->fetched_at, 1'700'000'000);
  EXPECT_EQ(record(a)->summary.checks, "SUCCESS");
  EXPECT_FALSE(record(a)->closed_seen_at);
  const std::vector<Json> ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(test::read_file(events_path()).rfind("{\"at\":1700000000,\"from\":null,\"ref\":\"acme/web#1\",\"to\":{", 0),
            0u);
  EXPECT_EQ(ev[0]["ref"], "acme/web#1");
  EXPECT_EQ(ev[0]["to"], Json({{"checks", "SUCCESS"},
                               {"draft", false},
                               {"head", "abcdef0123"},
                               {"merge_state", "CLEAN"},
                               {"review", nullptr},
                               {"state", "OPEN"}}));

  // A second poll with nothing changed rewrites the records and writes no event.
  clock.advance(60);
  const PollOutcome again = poll_ok();
  EXPECT_EQ(client->searches.size(), 1u); // discovery waits for discover_every
  EXPECT_EQ(again.changed, 0u);
  EXPECT_EQ(again.prs_read, 3u);
  EXPECT_EQ(record(a)->fetched_at, 1'700'000'060);
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(PrPoll, MergedPrIsRecordedOnceAndThenSettles) {
  search = {a};
  github = {{a, pr_node("OPEN", "SUCCESS")}};
  poll_ok();
  clock.advance(60);
  github[a] = pr_node("MERGED", "SUCCESS");
  search = {};
  state.last_discovery = 0; // discover again: the merged PR drops out of the search
  EXPECT_EQ(poll_ok().changed, 1u);
  EXPECT_EQ(events().back()["to"]["state"], "MERGED");
  EXPECT_EQ(events().back()["from"]["state"], "OPEN");
  EXPECT_EQ(record(a)->closed_seen_at, 1'700'000'060);
  EXPECT_FALSE(state.known_open->contains(a));

  // Not a candidate any more: neither discovered, watched nor open.
  clock.advance(700);
  EXPECT_EQ(poll_ok().prs_read, 0u);
}

TEST_F(PrPoll, ClosedWatchedPrIsReadEvery600SecondsOrWhenAsked) {
  github = {{a, pr_node("CLOSED", "FAILURE")}};
  ASSERT_TRUE(watch_pr(a, "cli", 1'699'999'000));
  EXPECT_EQ(poll_ok().prs_read, 1u);
  EXPECT_FALSE(record(a)->closed_seen_at); // never seen open
  clock.advance(60);
  EXPECT_EQ(poll_ok().prs_read, 0u);
  ASSERT_TRUE(watch_pr(a, "cli", 1'700'000'061)); // asked after the last fetch
  clock.advance(60);
  EXPECT_EQ(poll_ok().prs_read, 1u);
  clock.advance(599);
  EXPECT_EQ(poll_ok().prs_read, 0u);
  clock.advance(1);
  EXPECT_EQ(poll_ok().prs_read, 1u);
}

// GitHub answered null: the PR is recorded missing (no event, not open), read
// again like a settled PR but every 300 s (or at once when asked), and it
// expires like a closed one, an hour after it was first seen missing.
TEST_F(PrPoll, APrGitHubDoesNotHaveIsRecordedMissing) {
  const std::int64_t t0 = 1'700'000'000;
  github = {{a, nullptr}};
  ASSERT_TRUE(watch_pr(a, "cli", t0 - 1000));
  const PollOutcome first = poll_ok();
  EXPECT_EQ(first.prs_read, 1u);
  EXPECT_EQ(first.changed, 0u);
  EXPECT_EQ(first.skipped, 0u);
  EXPECT_FALSE(std::filesystem::exists(events_path()));
  PrRecord expected;
  expected.ref = "acme/web#1";
  expected.fetched_at = t0;
  expected.missing = true;
  expected.closed_seen_at = t0;
  EXPECT_EQ(record(a), expected);
  EXPECT_FALSE(state.known_open->contains(a));

  const struct {
    double advance;
    bool ask; // a command asks for it just before the poll
    std::size_t read;
  } steps[] = {{60, false, 0}, {60, true, 1}, {299, false, 0}, {1, false, 1}, {60, false, 0}};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    clock.advance(steps[i].advance);
    if (steps[i].ask) {
      ASSERT_TRUE(watch_pr(a, "cli", static_cast<std::int64_t>(clock.now())));
    }
    EXPECT_EQ(poll_ok().prs_read, steps[i].read) << "step " << i;
  }
  EXPECT_EQ(record(a)->closed_seen_at, t0); // the first time it was seen missing
  EXPECT_EQ(record(a)->fetched_at, t0 + 420);

  // GitHub has it now: an ordinary record, a first event, known open.
  github[a] = pr_node("OPEN", "PENDING");
  clock.advance(1);
  ASSERT_TRUE(watch_pr(a, "cli", static_cast<std::int64_t>(clock.now())));
  EXPECT_EQ(poll_ok().changed, 1u);
  EXPECT_FALSE(record(a)->missing);
  EXPECT_FALSE(record(a)->closed_seen_at);
  EXPECT_EQ(events().back()["from"], nullptr);
  EXPECT_TRUE(state.known_open->contains(a));

  // A null answer for a PR GitHub has answered for keeps its record: a partly
  // failed answer looks the same.
  const PrRecord known = *record(a);
  github[a] = nullptr;
  clock.advance(60);
  EXPECT_EQ(poll_ok().changed, 0u);
  EXPECT_EQ(record(a), known);
  EXPECT_TRUE(state.known_open->contains(a));
}

// Without a record of its own, a PR that GitHub answers null for expires like
// a closed one: its watch entry an hour after it was first seen missing.
TEST_F(PrPoll, AMissingPrsWatchExpiresAfterAnHour) {
  github = {{a, nullptr}};
  ASSERT_TRUE(watch_pr(a, "cli", 1'699'999'000));
  poll_ok();
  for (const auto& [advance, watched] : std::vector<std::pair<double, bool>>{{3599, true}, {2, false}}) {
    clock.advance(advance);
    poll_ok();
    EXPECT_EQ(load_watch_list(WatchList::watch).count("acme/web#1"), watched ? 1u : 0u) << advance;
  }
  EXPECT_EQ(record(a)->closed_seen_at, 1'700'000'000);
}

TEST_F(PrPoll, FailingDetailsForAtMostTwentyPrsInOrder) {
  std::vector<PrRef> refs;
  for (std::uint64_t n = 25; n >= 1; --n) {
    refs.push_back({"acme", "web", n});
    github[refs.back()] = pr_node("OPEN", "FAILURE");
  }
  search = refs;
  client->on_failing = [](const std::vector<PrRef>& prs) {
    FailingChecks out;
    for (const PrRef& ref : prs) {
      out.emplace_back(ref, std::vector<Failing>{{"lint", "FAILURE", "https://ci/1"}});
    }
    return ApiResult<FailingChecks>(out);
  };
  poll_ok();
  ASSERT_EQ(client->failing_requests.size(), 1u);
  ASSERT_EQ(client->failing_requests[0].size(), 20u);
  EXPECT_EQ(client->failing_requests[0].front(), (PrRef{"acme", "web", 1}));
  EXPECT_EQ(client->failing_requests[0].back(), (PrRef{"acme", "web", 20}));
  EXPECT_EQ(record(PrRef{"acme", "web", 20})->failing.size(), 1u);
  EXPECT_TRUE(record(PrRef{"acme", "web", 21})->failing.empty());
  // The rest are asked for in the next poll: unchanged, failing, no details yet.
  clock.advance(60);
  poll_ok();
  ASSERT_EQ(client->failing_requests.size(), 2u);
  EXPECT_EQ(client->failing_requests[1].size(), 5u);
}

TEST_F(PrPoll, UnchangedFailureKeepsItsDetailsAcrossAReviewChange) {
  search = {a};
  github = {{a, pr_node("OPEN", "FAILURE")}};
  client->on_failing = [this](const std::vector<PrRef>& prs) {
    return ApiResult<FailingChecks>(FailingChecks{{prs.at(0), {{"unit", "FAILURE", std::nullopt}}}});
  };
  poll_ok();
  ASSERT_EQ(client->failing_requests.size(), 1u);
  github[a] = pr_node("OPEN", "FAILURE", "abcdef0123456789", "A title", "CHANGES_REQUESTED");
  clock.advance(60);
  EXPECT_EQ(poll_ok().changed, 1u);
  EXPECT_EQ(client->failing_requests.size(), 1u);
  EXPECT_EQ(record(a)->failing, (std::vector<Failing>{{"unit", "FAILURE", std::nullopt}}));
  // A new head is a new failure: details again.
  github[a] = pr_node("OPEN", "FAILURE", "ffff000011112222");
  clock.advance(60);
  poll_ok();
  EXPECT_EQ(client->failing_requests.size(), 2u);
  // Green again: the list is dropped.
  github[a] = pr_node("OPEN", "SUCCESS", "ffff000011112222");
  clock.advance(60);
  poll_ok();
  EXPECT_TRUE(record(a)->failing.empty());
}

TEST_F(PrPoll, TitleOnlyChangeRewritesWithoutAnEvent) {
  search = {a};
  github = {{a, pr_node("OPEN", "SUCCESS")}};
  poll_ok();
  github[a] = pr_node("OPEN", "SUCCESS", "abcdef0123456789", "New title");
  clock.advance(60);
  EXPECT_EQ(poll_ok().changed, 0u);
  EXPECT_EQ(record(a)->summary.title, "New title");
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(PrPoll, WatchExpiry) {
  const std::int64_t now = 1'700'000'000;
  for (const auto& [ref, closed_ago] : std::vector<std::pair<PrRef, std::int64_t>>{{a, 3601}, {b, 3599}}) {
    PrRecord r;
    r.ref = ref.text();
    r.fetched_at = now;
    r.summary.state = "MERGED";
    r.closed_seen_at = now - closed_ago;
    ASSERT_TRUE(write_pr_record(ref, r));
    ASSERT_TRUE(watch_pr(ref, "cli", now - 10));
  }
  ASSERT_TRUE(watch_pr(c, "cli", now)); // no record yet: stays
  ASSERT_TRUE(change_watch_list(WatchList::watch, [](WatchMap& m) { m["web#12"] = Watch{}; }));
  ASSERT_TRUE(change_watch_list(WatchList::commit_watch, [now](WatchMap& m) {
    m["acme/web@aaaaaaa"] = Watch{now - 5000, "cli", now - 4000, 0};
    m["acme/web@bbbbbbb"] = Watch{now - 5000, "cli", now - 4000, now + 3600};
    m["acme/web@ccccccc"] = Watch{now - 3600, "cli", std::nullopt, std::nullopt};
  }));
  poll_ok();
  std::vector<std::string> prs, commits;
  for (const auto& [key, entry] : load_watch_list(WatchList::watch)) {
    prs.push_back(key);
  }
  for (const auto& [key, entry] : load_watch_list(WatchList::commit_watch)) {
    commits.push_back(key);
  }
  EXPECT_EQ(prs, (std::vector<std::string>{"acme/web#2", "zeta/api#7"}));
  EXPECT_EQ(commits, (std::vector<std::string>{"acme/web@bbbbbbb"}));
}

TEST_F(PrPoll, ListThatCannotBeReadIsLeftAloneAndCountsAsEmpty) {
  search = {a};
  github = {{a, pr_node("OPEN", "SUCCESS")}, {c, pr_node("OPEN", "SUCCESS")}};
  const std::string broken = R"({"zeta/api#7": {"by": "cli", "last_asked": 1})";
  test::write_file(watch_list_path(WatchList::watch), broken);
  ASSERT_TRUE(watch_commit(CommitRef{"acme", "web", "aaaaaaa"}, "cli", 1'600'000'000)); // long expired
  poll_ok();
  EXPECT_EQ(test::read_file(watch_list_path(WatchList::watch)), broken);
  EXPECT_EQ(client->pr_fetches, (std::vector<std::vector<PrRef>>{{a}})); // nothing watched this poll
  EXPECT_TRUE(load_watch_list(WatchList::commit_watch).empty());         // the other list's expiry ran
  EXPECT_EQ(log, (std::vector<std::string>{"watch expiry skipped this poll: cannot read " +
                                           watch_list_path(WatchList::watch).string() +
                                           ": not a JSON object of watch entries; it is left as it is (repair "
                                           "the file or remove it)"}));

  // Mended by hand: the next poll reads the watched PR and expires as usual.
  test::write_file(watch_list_path(WatchList::watch), R"({"zeta/api#7": {"by": 7}, "acme/web#2": {"by": "cli"}})");
  github[b] = pr_node("OPEN", "SUCCESS");
  clock.advance(60);
  poll_ok();
  EXPECT_EQ(client->pr_fetches.back(), (std::vector<PrRef>{a, b}));
  EXPECT_EQ(load_watch_list(WatchList::watch), (WatchMap{{"acme/web#2", Watch{0, "cli", std::nullopt, std::nullopt}}}));
}

TEST_F(PrPoll, LockHeldTooLongSkipsThatExpiryOnly) {
  const std::int64_t now = 1'700'000'000;
  ASSERT_TRUE(change_watch_list(WatchList::watch, [](WatchMap& m) { m["web#12"] = Watch{}; }));
  ASSERT_TRUE(watch_commit(CommitRef{"acme", "web", "aaaaaaa"}, "cli", now - 5000));
  test::LockHolder holder(lock_path(WatchList::watch));
  ASSERT_TRUE(holder.holding());
  poll_ok();
  EXPECT_EQ(load_watch_list(WatchList::watch).count("web#12"), 1u);
  EXPECT_TRUE(load_watch_list(WatchList::commit_watch).empty());
  const std::string lock = lock_path(WatchList::watch).string();
  EXPECT_EQ(log, (std::vector<std::string>{"watch expiry skipped this poll: " + lock +
                                           " has been held by another process for more than 5 s (`lsof " + lock +
                                           "` shows which)"}));
  holder.release();
  clock.advance(60);
  poll_ok();
  EXPECT_TRUE(load_watch_list(WatchList::watch).empty());
}

TEST_F(PrPoll, TokenIsCachedAndKeptOnTransientTrouble) {
  poll_ok();
  clock.advance(599);
  poll_ok();
  EXPECT_EQ(client->token_calls, 1);
  clock.advance(1);
  client->on_token = [] {
    return ApiResult<std::string>(fail(ApiError{"`gh auth token` took longer than 30s", {}, false, true}));
  };
  poll_ok();
  EXPECT_EQ(log.back(), "keeping the previous token: `gh auth token` took longer than 30s");
  EXPECT_EQ(client->tokens_used.back(), "test-token");
  client->on_token = [] {
    return ApiResult<std::string>(fail(ApiError{"no GitHub token: run `gh auth login`", {}, false, false}));
  };
  PollResult r = poll();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().api->message, "no GitHub token: run `gh auth login`");
}

TEST_F(PrPoll, GitHubFailuresFailThePoll) {
  client->on_search = [](const std::string&) {
    return ApiResult<PrSearch>(fail(ApiError{"HTTP 502: x", {}, false, true}));
  };
  PollResult r = poll();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().api->transient);
  EXPECT_FALSE(state.last_discovery); // the next poll searches again

  client->on_search = [this](const std::string&) { return ApiResult<PrSearch>(PrSearch{{a}, nullptr}); };
  client->on_fetch_prs = [](const std::vector<PrRef>&) {
    return ApiResult<PrFetch>(fail(ApiError{"GraphQL: rate limit", {}, true, false}));
  };
  r = poll();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().api->rate_limited);
  EXPECT_FALSE(record(a));
}

TEST_F(PrPoll, FailingChecksFailureIsLoggedUnlessRateLimited) {
  search = {a};
  github = {{a, pr_node("OPEN", "FAILURE")}};
  client->on_failing = [](const std::vector<PrRef>&) {
    return ApiResult<FailingChecks>(fail(ApiError{"HTTP 500: oops", {}, false, true}));
  };
  poll_ok();
  EXPECT_EQ(log.back(), "failing checks not read this poll: HTTP 500: oops");
  client->on_failing = [](const std::vector<PrRef>&) {
    return ApiResult<FailingChecks>(fail(ApiError{"HTTP 429: x", {}, true, false}));
  };
  clock.advance(60);
  PollResult r = poll();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().api->rate_limited);
  EXPECT_EQ(record(a)->fetched_at, 1'700'000'060); // written before the failure
}

TEST_F(PrPoll, SkippedPrsAreCounted) {
  search = {a, b};
  github = {{a, pr_node("OPEN", "SUCCESS")}}; // b is left out of the answer
  const PollOutcome out = poll_ok();
  EXPECT_EQ(out.prs_read, 2u);
  EXPECT_EQ(out.skipped, 1u);
}

TEST_F(PrPoll, UnwritableRecordFailsWithOsError) {
  search = {a};
  github = {{a, pr_node("OPEN", "SUCCESS")}};
  std::filesystem::create_directories(pr_record_path(a) / "blocked");
  PollResult r = poll();
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().api);
  EXPECT_EQ(r.error().internal.rfind("OSError: ", 0), 0u) << r.error().internal;
}

TEST_F(PrPoll, HousekeepingDeletesOldRecords) {
  const std::int64_t now = 1'700'000'000;
  PrRecord old_closed;
  old_closed.ref = a.text();
  old_closed.summary.state = "CLOSED";
  old_closed.closed_seen_at = now - 86401;
  ASSERT_TRUE(write_pr_record(a, old_closed));
  PrRecord recent = old_closed;
  recent.ref = b.text();
  recent.closed_seen_at = now - 86399;
  ASSERT_TRUE(write_pr_record(b, recent));
  const CommitRef stale{"acme", "web", "aaaaaaa"};
  const CommitRef fresh{"acme", "web", "bbbbbbb"};
  test::write_file(commit_record_path(stale), "{}");
  test::write_file(commit_record_path(fresh), "{}");
  timespec times[2] = {{now - 172801, 0}, {now - 172801, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, commit_record_path(stale).c_str(), times, 0), 0);
  times[0].tv_sec = times[1].tv_sec = now - 172799;
  ASSERT_EQ(::utimensat(AT_FDCWD, commit_record_path(fresh).c_str(), times, 0), 0);
  poll_ok();
  EXPECT_FALSE(std::filesystem::exists(pr_record_path(a)));
  EXPECT_TRUE(std::filesystem::exists(pr_record_path(b)));
  EXPECT_FALSE(std::filesystem::exists(commit_record_path(stale)));
  EXPECT_TRUE(std::filesystem::exists(commit_record_path(fresh)));
}

TEST_F(PrPoll, HousekeepingRemovesTemporariesOlderThanAnHour) {
  const std::int64_t now = 1'700'000'000;
  const std::filesystem::path home_dir = state_home();
  (void)commits_dir();
  std::filesystem::create_directories(home_dir / "commits");
  struct Case {
    std::filesystem::path path;
    std::int64_t age;
    bool kept;
  };
  const std::vector<Case> cases = {
      {home_dir / "watch.json.4242.0123456789abcdef.tmp", 3601, false},
      {home_dir / "prs/a__r__1.json.999.tmp", 7200, false},
      {home_dir / "commits/a__r__abcdef0.json.7.ffff.tmp", 86400, false},
      {home_dir / "daemon.json.12.aaaa.tmp", 3599, true}, // a write may still be under way
      {home_dir / "notes.txt", 86400, true},
  };
  for (const Case& file : cases) {
    test::write_file(file.path, "x");
    const timespec times[2] = {{now - file.age, 0}, {now - file.age, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.path.c_str(), times, 0), 0);
  }
  std::filesystem::create_directories(home_dir / "dir.tmp"); // not a file
  poll_ok();
  for (const Case& file : cases) {
    EXPECT_EQ(std::filesystem::exists(file.path), file.kept) << file.path;
  }
  EXPECT_TRUE(std::filesystem::is_directory(home_dir / "dir.tmp"));
}

TEST_F(PrPoll, KnownOpenPrsComeFromTheRecordsOnce) {
  PrRecord open;
  open.ref = c.text();
  open.summary.state = "OPEN";
  ASSERT_TRUE(write_pr_record(c, open));
  github = {{c, pr_node("OPEN", "SUCCESS")}};
  EXPECT_EQ(poll_ok().prs_read, 1u);
  EXPECT_TRUE(state.known_open->contains(c));
}

} // namespace
} // namespace vantle

namespace vantle {
namespace {

// The fast lane's read goes through the poll's own merge: only the awaited
// items, only when their records are old enough, with events and failing
// details as a poll writes them, and nothing else (no search, no expiry).
TEST_F(PrPoll, TheFastLaneReadsOnlyTheAwaitedItemsThroughThePollsMerge) {
  search = {a, b};
  github = {{a, pr_node("OPEN", "PENDING")}, {b, pr_node("OPEN", "PENDING")}};
  poll_ok();
  const auto fast = [&](double min_age) {
    Awaited awaited;
    awaited.prs = {"acme/web#2", "not a ref"};
    awaited.min_age = min_age;
    FastLaneResult r = read_awaited(
        state, clock, [this](std::string_view line) { log.emplace_back(line); }, awaited);
    EXPECT_TRUE(r);
    return r ? *r : FastLaneOutcome{};
  };
  clock.advance(8);
  github[b] = pr_node("OPEN", "FAILURE");
  EXPECT_EQ(fast(9).prs_read, 0u); // the poll read it 8 s ago
  EXPECT_EQ(client->pr_fetches.size(), 1u);

  clock.advance(1);
  const FastLaneOutcome read = fast(9);
  EXPECT_EQ(read.prs_read, 1u);
  EXPECT_EQ(read.rate, Json({{"remaining", 4998}}));
  ASSERT_EQ(client->pr_fetches.size(), 2u);
  EXPECT_EQ(client->pr_fetches[1], std::vector<PrRef>{b});
  EXPECT_EQ(record(b)->summary.checks, "FAILURE");
  EXPECT_EQ(record(b)->fetched_at, 1'700'000'009);
  EXPECT_EQ(record(a)->fetched_at, 1'700'000'000);
  EXPECT_EQ(events().back()["ref"], "acme/web#2");
  EXPECT_EQ(events().back()["to"]["checks"], "FAILURE");
  EXPECT_EQ(client->failing_requests.back(), std::vector<PrRef>{b});
  EXPECT_EQ(client->searches.size(), 1u);
}

} // namespace
} // namespace vantle

namespace vantle {
namespace {

// daemon.json keeps what the last discovery found and how many PRs GitHub
// said the search matched, so that `status` can tell a search cut at its cap.
TEST_F(PrPoll, DiscoveryKeepsItsCountAndGitHubsTotal) {
  const struct {
    std::optional<std::int64_t> total;
    Json expected_total;
  } cases[] = {{10000, 10000}, {3, 3}, {std::nullopt, nullptr}};
  for (const auto& row : cases) {
    state.last_discovery.reset();
    search = {c, a, b, a};
    github = {{a, pr_node("OPEN", "SUCCESS")}, {b, pr_node("OPEN", "PENDING")}, {c, nullptr}};
    client->on_search = [&](const std::string&) {
      PrSearch found;
      found.prs = search;
      found.total = row.total;
      return ApiResult<PrSearch>(found);
    };
    poll_ok();
    const Json written = daemon_status_json(state.status);
    EXPECT_EQ(written["discovery_found"], 3); // distinct PRs
    EXPECT_EQ(written["discovery_total"], row.expected_total);
  }
}

// The change checks vouch for an awaited PR they found unchanged since its
// record was read: the poll writes the record again with the time GitHub
// said so instead of asking GraphQL, unless somebody asked about it since,
// its answer changed, or four polls in a row have done so already.
TEST_F(PrPoll, ChangeChecksStandInForTheReadsOfAnUnchangedAwaitedPr) {
  state.config.interval = 60;
  state.config.change_check_interval = 2;
  github = {{a, pr_node("OPEN", "PENDING")}};
  ASSERT_TRUE(watch_pr(a, "cli", 1'700'000'000 - 100));
  const auto now = static_cast<std::int64_t>(clock.now());
  ASSERT_TRUE(write_waiter(Waiter{::getpid(), "acme/web#1", "pr", now + 3600, now, now}));
  std::string runs = "running";
  client->on_check_change = [&](const std::string& path, const std::optional<std::string>& etag) {
    ConditionalAnswer out;
    out.etag = "\"" + path + runs + "\"";
    if (etag == out.etag) {
      out.not_modified = true;
    } else {
      out.body = path.find("/pulls/") != std::string::npos
                     ? Json{{"state", "open"}, {"head", {{"sha", "abcdef0123456789"}}}}
                     : Json{{"total_count", 0}};
    }
    return ApiResult<ConditionalAnswer>(out);
  };
  const FastLaneRead no_read = [](DaemonState&, const Awaited&) { return FastLaneResult(FastLaneOutcome{}); };
  const auto checks = [&] { change_lane_tick(state, clock, no_read, [](std::string_view) {}); };
  const auto fetches = [&] { return client->pr_fetches.size(); };
  // A round of change checks, then a poll.
  const auto checked_then_polled = [&] {
    clock.advance(2);
    checks();
    clock.advance(2);
    poll_ok();
  };

  checks(); // the first answers: nothing to vouch with yet
  clock.advance(1);
  poll_ok();
  ASSERT_EQ(fetches(), 1u); // read after the answers the ETags name
  clock.advance(2);
  checks(); // every check a 304
  const auto checked_at = static_cast<std::int64_t>(clock.now());
  clock.advance(10);
  poll_ok();
  EXPECT_EQ(fetches(), 1u);
  EXPECT_EQ(record(a)->fetched_at, checked_at);
  EXPECT_EQ(record(a)->summary.checks, "PENDING");
  EXPECT_EQ(events().size(), 1u); // nothing changed: no event

  // A poll with no newer round has nothing to vouch with: the proof is the
  // record's own time.
  clock.advance(10);
  poll_ok();
  EXPECT_EQ(fetches(), 2u);

  // Three more vouched polls, then a read: four in a row at most.
  for (int i = 0; i < 4; ++i) {
    checked_then_polled();
  }
  EXPECT_EQ(fetches(), 2u);
  checked_then_polled();
  EXPECT_EQ(fetches(), 3u);

  // Somebody asked after the record was written: read.
  clock.advance(2);
  checks();
  clock.advance(2);
  ASSERT_TRUE(change_watch_list(
      WatchList::watch, [&](WatchMap& m) { m["acme/web#1"].last_asked = static_cast<std::int64_t>(clock.now()); }));
  poll_ok();
  EXPECT_EQ(fetches(), 4u);

  // A changed answer: read, and vouched for only by a round after that read.
  runs = "done";
  checked_then_polled();
  EXPECT_EQ(fetches(), 5u);
  checked_then_polled();
  EXPECT_EQ(fetches(), 5u);
}

} // namespace
} // namespace vantle
