// `vantle state` and `vantle list` against record files in a private state
// directory, on a fake clock.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cli/commands.h"
#include "store/paths.h"
#include "store/pr_record.h"
#include "store/watch_list.h"
#include "support/daemon_status.h"
#include "support/fakes.h"
#include "support/git.h"
#include "support/temp.h"
#include "wait/pr_display.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

constexpr double k_t0 = 1'700'000'000;
constexpr std::int64_t k_t0_int = 1'700'000'000;

Summary open_summary() {
  Summary s;
  s.state = "OPEN";
  s.checks = "PENDING";
  s.review = "REVIEW_REQUIRED";
  s.mergeable = "MERGEABLE";
  s.merge_state = "BLOCKED";
  s.head = "3f2a9c1b0d";
  s.base = "main";
  s.title = "Add the thing";
  s.url = "https://github.com/acme/web/pull/12";
  return s;
}

Summary ready_summary() {
  Summary s = open_summary();
  s.checks = "SUCCESS";
  s.review = "APPROVED";
  s.approved_head = true;
  s.merge_state = "CLEAN";
  return s;
}

PrRecord record_of(const PrRef& ref, const Summary& summary, std::int64_t fetched_at) {
  return PrRecord{ref.text(), fetched_at, summary, {}, std::nullopt};
}

void put(const PrRef& ref, const Summary& summary, std::int64_t fetched_at) {
  ASSERT_TRUE(write_pr_record(ref, record_of(ref, summary, fetched_at)));
}

class StateCommand : public ::testing::Test {
protected:
  void SetUp() override {
    fake.clock.set(k_t0);
    test::write_daemon_status(test::live_daemon(k_t0));
  }

  // A daemon that keeps polling (and never reads this PR) whatever the clock says.
  void keep_healthy(std::function<void(double)> also = {}) {
    fake.clock.on_sleep = [also](double now) {
      test::write_daemon_status(test::live_daemon(now));
      if (also) {
        also(now);
      }
    };
  }

  int state(const std::string& pr, bool fresh = false, bool json = false) {
    StateArgs args;
    args.pr = pr;
    args.fresh = fresh;
    args.json = json;
    CommandResult r = cmd_state(args, config, fake.io);
    if (!r) {
      message = r.error();
      return 2;
    }
    return *r;
  }

  std::string line(const Summary& summary, std::int64_t age) const {
    return pr_summary_line(ref.text(), summary, {}) + "  (" + std::to_string(age) + "s old)\n";
  }

  test::TestHome home;
  test::ScopedEnv caller{"VANTLE_CALLER", "agent-3"};
  test::FakeIo fake;
  Config config;
  const PrRef ref{"acme", "web", 12};
  std::string message;
};

TEST_F(StateCommand, ShowsTheRecordWithItsAgeAndRegistersThePrAsCli) {
  put(ref, open_summary(), k_t0_int - 42);
  EXPECT_EQ(state("acme/web#12"), 0);
  EXPECT_EQ(fake.out.text(), line(open_summary(), 42));
  EXPECT_EQ(fake.err.text(), "");
  EXPECT_TRUE(fake.clock.sleeps.empty());
  EXPECT_FALSE(fs::exists(nudge_path())); // a record is there and no fresh poll was asked for

  const WatchMap watched = load_watch_list(WatchList::watch);
  ASSERT_EQ(watched.count("acme/web#12"), 1u);
  EXPECT_EQ(watched.at("acme/web#12").by, "cli");
  EXPECT_EQ(watched.at("acme/web#12").last_asked, k_t0_int);
}

// A repeated `state` leaves watch.json alone while it already says the PR
// was asked for since the record was fetched; a newer record, a minute gone
// or --fresh writes it again.
TEST_F(StateCommand, RefreshesLastAskedOnlyWhenTheDaemonCouldMissTheAsk) {
  const auto inode = [] {
    struct stat st {};
    return ::stat(watch_list_path(WatchList::watch).c_str(), &st) == 0 ? st.st_ino : 0;
  };
  put(ref, open_summary(), k_t0_int - 5);
  ASSERT_EQ(state("acme/web#12"), 0);
  const auto first = inode();
  ASSERT_NE(first, 0u);

  fake.clock.set(k_t0 + 30);
  ASSERT_EQ(state("acme/web#12"), 0);
  EXPECT_EQ(inode(), first) << "asked 30 s ago, after the record: no write";
  EXPECT_EQ(load_watch_list(WatchList::watch).at("acme/web#12").last_asked, k_t0_int);

  put(ref, open_summary(), k_t0_int + 31);
  fake.clock.set(k_t0 + 32);
  ASSERT_EQ(state("acme/web#12"), 0);
  EXPECT_EQ(load_watch_list(WatchList::watch).at("acme/web#12").last_asked, k_t0_int + 32) << "record newer";

  fake.clock.set(k_t0 + 92);
  ASSERT_EQ(state("acme/web#12"), 0);
  EXPECT_EQ(load_watch_list(WatchList::watch).at("acme/web#12").last_asked, k_t0_int + 92) << "a minute gone";

  put(ref, open_summary(), k_t0_int + 93);
  fake.clock.set(k_t0 + 93);
  ASSERT_EQ(state("acme/web#12", true), 0);
  EXPECT_EQ(load_watch_list(WatchList::watch).at("acme/web#12").last_asked, k_t0_int + 93) << "--fresh";
}

TEST_F(StateCommand, JsonCarriesFetchedAt) {
  PrRecord record = record_of(ref, open_summary(), k_t0_int - 3);
  record.failing = {Failing{"lint", "FAILURE", std::nullopt}};
  ASSERT_TRUE(write_pr_record(ref, record));
  EXPECT_EQ(state("acme/web#12", false, true), 0);
  EXPECT_EQ(fake.out.text(), to_compact(pr_json(record, true)) + "\n");
  EXPECT_NE(fake.out.text().find("\"fetched_at\":1699999997,"), std::string::npos) << fake.out.text();
}

TEST_F(StateCommand, FreshWaitsForARecordFromANewPoll) {
  put(ref, open_summary(), k_t0_int - 500);
  keep_healthy([&](double now) {
    if (fake.clock.sleeps.size() == 2) {
      put(ref, ready_summary(), static_cast<std::int64_t>(now));
    }
  });
  EXPECT_EQ(state("acme/web#12", true), 0);
  EXPECT_EQ(fake.clock.sleeps, (std::vector<double>{2, 2}));
  EXPECT_EQ(fake.out.text(), line(ready_summary(), 0));
  EXPECT_TRUE(fs::exists(nudge_path()));
}

TEST_F(StateCommand, FreshAcceptsARecordFetchedOneSecondBeforeTheStart) {
  put(ref, open_summary(), k_t0_int - 1);
  EXPECT_EQ(state("acme/web#12", true), 0);
  EXPECT_TRUE(fake.clock.sleeps.empty());
  EXPECT_EQ(fake.out.text(), line(open_summary(), 1));
}

// What `state` says on a standard error that is no terminal once it has
// waited 2 seconds for the daemon.
constexpr const char* k_waiting_line = "vantle: acme/web#12: waiting for the daemon to read it (at most 90s)\n";

TEST_F(StateCommand, FreshFromADaemonThatNeverAnswersShowsTheOldRecordAfterNinetySeconds) {
  put(ref, open_summary(), k_t0_int - 2);
  keep_healthy();
  EXPECT_EQ(state("acme/web#12", true), 0);
  EXPECT_EQ(fake.clock.sleeps, std::vector<double>(45, 2.0));
  EXPECT_EQ(fake.clock.now(), k_t0 + 90);
  EXPECT_EQ(fake.out.text(), line(open_summary(), 92));
  EXPECT_EQ(fake.err.text(), k_waiting_line);
}

TEST_F(StateCommand, NoRecordAtAllIsNoDataAfterNinetySeconds) {
  keep_healthy();
  EXPECT_EQ(state("acme/web#12"), 4);
  EXPECT_EQ(fake.clock.now(), k_t0 + 90);
  EXPECT_EQ(fake.out.text(), "");
  EXPECT_EQ(fake.err.text(), std::string(k_waiting_line) +
                                 "acme/web#12: no data yet (is `vantle daemon` running? see `vantle status`)\n");
  EXPECT_TRUE(fs::exists(nudge_path()));
  EXPECT_EQ(load_watch_list(WatchList::watch).count("acme/web#12"), 1u);
}

TEST_F(StateCommand, ARecordThatDisappearsCountsAsNone) {
  put(ref, open_summary(), k_t0_int - 10);
  keep_healthy([&](double) { fs::remove(pr_record_path(ref)); });
  EXPECT_EQ(state("acme/web#12", true), 4);
  EXPECT_EQ(fake.err.text(), std::string(k_waiting_line) +
                                 "acme/web#12: no data yet (is `vantle daemon` running? see `vantle status`)\n");
}

TEST_F(StateCommand, AClockSetBackDoesNotStretchTheFreshWait) {
  keep_healthy([&](double now) { fake.clock.set(now - 30); });
  EXPECT_EQ(state("acme/web#12"), 4);
  EXPECT_EQ(fake.clock.sleeps.size(), 45u);
}

// A daemon that is not healthy is never waited for: the answer comes at once,
// from the record there is, or "no data yet" with the reason.
TEST_F(StateCommand, NeverWaitsForAnUnhealthyDaemon) {
  const std::string me = std::to_string(::getpid());
  const std::string refused = "GitHub refused the token (HTTP 401): run `gh auth login` (or `gh auth refresh`)";
  const std::string not_running =
      "acme/web#12: no data yet: vantle daemon is not polling (see `vantle status`); "
      "start it with `vantle install-launchd` (macOS) or `vantle install-systemd` (Linux)\n";
  const struct {
    const char* world;
    std::optional<Json> daemon; // nothing: no daemon.json at all
    bool record;
    bool fresh;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"never ran", std::nullopt, false, false, 4, "", not_running},
      {"never ran, fresh", std::nullopt, true, true, 0, line(open_summary(), 700), ""},
      {"killed a minute ago", test::dead_daemon(k_t0 - 60), false, false, 4, "", not_running},
      {"killed, fresh", test::dead_daemon(k_t0 - 60), true, true, 0, line(open_summary(), 700), ""},
      {"failing with 401", test::failing_daemon(k_t0, refused), false, false, 4, "",
       "acme/web#12: no data yet: the vantle daemon (pid " + me + ") is running but failing: " + refused + "\n"},
      {"failing, fresh", test::failing_daemon(k_t0, refused), true, true, 0, line(open_summary(), 700), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.world);
    fs::remove(daemon_status_path());
    fs::remove(pr_record_path(ref));
    fs::remove(nudge_path());
    if (c.daemon) {
      test::write_daemon_status(*c.daemon);
    }
    if (c.record) {
      put(ref, open_summary(), k_t0_int - 700);
    }
    fake.out.clear();
    fake.err.clear();
    fake.clock.sleeps.clear();
    EXPECT_EQ(state("acme/web#12", c.fresh), c.status);
    EXPECT_EQ(fake.out.text(), c.out);
    EXPECT_EQ(fake.err.text(), c.err);
    EXPECT_TRUE(fake.clock.sleeps.empty());
    EXPECT_FALSE(fs::exists(nudge_path()));
    EXPECT_EQ(load_watch_list(WatchList::watch).count("acme/web#12"), 1u); // the daemon reads it once it is back
  }
}

// A daemon that dies during the 90 seconds ends the wait at the next step.
TEST_F(StateCommand, AFreshWaitEndsWhenTheDaemonDies) {
  const Json dead = test::dead_daemon(k_t0);
  fake.clock.on_sleep = [&](double) { test::write_daemon_status(dead); };
  EXPECT_EQ(state("acme/web#12"), 4);
  EXPECT_EQ(fake.clock.sleeps, std::vector<double>{2});
  EXPECT_EQ(fake.err.text().rfind("acme/web#12: no data yet: vantle daemon is not polling", 0), 0u) << fake.err.text();
}

// GitHub said it has no such PR: said at once (status 2), whatever the
// daemon's health; never listed.
TEST_F(StateCommand, APrGitHubDoesNotHave) {
  PrRecord missing;
  missing.ref = ref.text();
  missing.fetched_at = k_t0_int - 100;
  missing.missing = true;
  for (const std::optional<Json>& daemon : {std::optional<Json>(test::live_daemon(k_t0)), std::optional<Json>()}) {
    fs::remove(daemon_status_path());
    if (daemon) {
      test::write_daemon_status(*daemon);
    }
    ASSERT_TRUE(write_pr_record(ref, missing));
    for (const bool json : {false, true}) {
      fake.out.clear();
      fake.err.clear();
      EXPECT_EQ(state("acme/web#12", false, json), 2);
      EXPECT_EQ(fake.out.text(), "");
      EXPECT_EQ(fake.err.text(), "acme/web#12: GitHub has no such pull request (typo, or no access)\n");
    }
  }
  EXPECT_TRUE(fake.clock.sleeps.empty());

  fake.clock.on_sleep = [&](double now) {
    missing.fetched_at = static_cast<std::int64_t>(now);
    ASSERT_TRUE(write_pr_record(ref, missing));
    test::write_daemon_status(test::live_daemon(now));
  };
  test::write_daemon_status(test::live_daemon(k_t0));
  fake.err.clear();
  EXPECT_EQ(state("acme/web#12", true), 2); // fresh: after the daemon read it again
  EXPECT_EQ(fake.clock.sleeps, std::vector<double>{2});
  EXPECT_EQ(fake.err.text(), "acme/web#12: GitHub has no such pull request (typo, or no access)\n");
}

TEST_F(StateCommand, CommitReferencesNeverReachThePrSide) {
  for (const std::string text : {"owner/repo@abc1234", " @abc1234 ", "https://github.com/o/r/commit/abc1234"}) {
    message.clear();
    state(text);
    EXPECT_EQ(message.find("pull request"), std::string::npos) << text << ": " << message;
  }
  EXPECT_FALSE(fs::exists(watch_list_path(WatchList::watch)));
}

TEST_F(StateCommand, PrReferencesAndTheBareNumber) {
  put(PrRef{"owner", "repo", 12}, open_summary(), k_t0_int);
  EXPECT_EQ(state("owner/repo#12"), 0);

  const test::TempDir dir;
  test::make_checkout(dir / "web", "https://github.com/Acme/Web.git");
  fs::create_directories(dir / "elsewhere");
  put(PrRef{"Acme", "Web", 12}, open_summary(), k_t0_int);
  const fs::path before = fs::current_path();
  fs::current_path(dir / "web");
  const int inside = state("12");
  fs::current_path(dir / "elsewhere");
  const int outside = state("12");
  fs::current_path(before);

  EXPECT_EQ(inside, 0);
  EXPECT_EQ(outside, 2);
  EXPECT_EQ(message, "'12' is a bare number but the current directory is not a GitHub checkout");
  const WatchMap watched = load_watch_list(WatchList::watch);
  EXPECT_EQ(watched.size(), 2u);
  EXPECT_EQ(watched.count("owner/repo#12"), 1u);
  EXPECT_EQ(watched.count("Acme/Web#12"), 1u);
}

TEST_F(StateCommand, ABadReferenceIsTheParsersMessage) {
  EXPECT_EQ(state(" nonsense "), 2);
  EXPECT_EQ(message, "cannot read 'nonsense' as a pull request (try a URL or owner/repo#N)");
  EXPECT_FALSE(fs::exists(watch_list_path(WatchList::watch)));
}

class ListCommand : public ::testing::Test {
protected:
  void SetUp() override {
    Summary first = ready_summary();
    first.title = title80;
    put(PrRef{"a", "b", 1}, first, k_t0_int);
    Summary merged = ready_summary();
    merged.state = "MERGED";
    put(PrRef{"a", "b", 2}, merged, k_t0_int);
    Summary closed = open_summary();
    closed.state = "CLOSED";
    put(PrRef{"a", "b", 3}, closed, k_t0_int);
    Summary untitled = open_summary();
    untitled.title.reset();
    put(PrRef{"a", "b", 4}, untitled, k_t0_int);
    test::write_file(home.state() / "prs" / "a__b__5.json", "not json");
    // GitHub has no such PR: never listed, whatever its summary says.
    PrRecord missing = record_of(PrRef{"a", "b", 6}, ready_summary(), k_t0_int);
    missing.missing = true;
    ASSERT_TRUE(write_pr_record(PrRef{"a", "b", 6}, missing));
  }

  std::string list(bool ready, bool all, bool json = false) {
    fake.out.clear();
    CommandResult r = cmd_list(ListArgs{ready, all, json}, config, fake.io);
    EXPECT_TRUE(r);
    EXPECT_EQ(r ? *r : -1, 0);
    return fake.out.text();
  }

  // The line of record a/b#n.
  std::string line(int n, const std::string& title) const {
    const std::optional<PrRecord> r = load_pr_record(pr_record_path(PrRef{"a", "b", static_cast<std::uint64_t>(n)}));
    EXPECT_TRUE(r);
    return pr_summary_line(r->ref, r->summary, r->failing) + "  " + title + "\n";
  }

  test::TestHome home;
  test::FakeIo fake;
  Config config;
  // 80 scalar values of one, two, three and four bytes.
  const std::string title60 = [] {
    std::string t;
    for (int i = 0; i < 15; ++i) {
      t += "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x99\x82"; // a é 日 🙂
    }
    return t;
  }();
  const std::string title80 = title60 + "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x99\x82" + std::string(16, 'z');
};

TEST_F(ListCommand, OpenPrsByDefaultTitlesCutAtSixtyCharacters) {
  EXPECT_EQ(list(false, false), line(1, title60) + line(4, ""));
  EXPECT_EQ(list(false, true), line(1, title60) + line(2, "Add the thing") + line(3, "Add the thing") + line(4, ""));
}

TEST_F(ListCommand, ReadyMeansDoneAndOpen) {
  EXPECT_EQ(list(true, false), line(1, title60));
  EXPECT_EQ(list(true, true), line(1, title60)); // the merged one is not done
  config.merge_states.clear();
  EXPECT_EQ(list(true, false), "");
}

TEST_F(ListCommand, JsonHasNoFetchedAt) {
  Json expected = Json::array();
  for (int n : {1, 4}) {
    expected.push_back(pr_json(*load_pr_record(pr_record_path(PrRef{"a", "b", static_cast<std::uint64_t>(n)})), false));
  }
  const std::string out = list(false, false, true);
  EXPECT_EQ(out, to_compact(expected) + "\n");
  EXPECT_EQ(out.find("fetched_at"), std::string::npos);
}

// The first word of each line, or the "ref" of each JSON element.
std::vector<std::string> listed_refs(const std::string& out, bool json) {
  std::vector<std::string> refs;
  if (json) {
    for (const Json& element : Json::parse(out)) {
      refs.push_back(element.at("ref").get<std::string>());
    }
    return refs;
  }
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    refs.push_back(out.substr(start, out.find(' ', start) - start));
    start = end == std::string::npos ? out.size() : end + 1;
  }
  return refs;
}

TEST(ListOrder, ByRepositoryWithoutRegardToCaseThenByNumberAsANumber) {
  test::TestHome home;
  // Written in an order that matches neither the file names' nor the
  // listing's: by file name web-app would come before web ("-" < "_") and
  // #100 before #12 before #2.
  const std::vector<PrRef> refs = {{"zeta", "app", 1},   {"acme", "web", 12}, {"acme", "web-app", 1},
                                   {"Acme", "web", 100}, {"acme", "web", 2},  {"beta", "x", 9},
                                   {"acme", "Web", 3},   {"acme", "api", 7},  {"acme", "web", 18446744073709551615u}};
  for (const PrRef& ref : refs) {
    put(ref, open_summary(), k_t0_int);
  }
  const std::vector<std::string> expected = {"acme/api#7",     "Acme/web#100", "acme/Web#3",
                                             "acme/web#2",     "acme/web#12",  "acme/web#18446744073709551615",
                                             "acme/web-app#1", "beta/x#9",     "zeta/app#1"};
  for (const bool json : {false, true}) {
    test::FakeIo fake;
    ASSERT_TRUE(cmd_list(ListArgs{false, false, json}, Config{}, fake.io));
    EXPECT_EQ(listed_refs(fake.out.text(), json), expected) << (json ? "json" : "text");
  }
}

TEST(ListEmpty, JsonIsAnEmptyArrayAndTextIsNothing) {
  test::TestHome home;
  test::FakeIo fake;
  ASSERT_TRUE(cmd_list(ListArgs{false, false, true}, Config{}, fake.io));
  EXPECT_EQ(fake.out.text(), "[]\n");
  fake.out.clear();
  ASSERT_TRUE(cmd_list(ListArgs{true, true, false}, Config{}, fake.io));
  EXPECT_EQ(fake.out.text(), "");
}

} // namespace
} // namespace vantle

namespace vantle {
namespace {

TEST_F(StateCommand, APrGitHubRefusesIsAnsweredWithGitHubsWords) {
  const std::string words = "Resource protected by organization SAML enforcement.";
  PrRecord refused_only;
  refused_only.ref = ref.text();
  refused_only.fetched_at = k_t0_int - 30;
  refused_only.has_summary = false;
  refused_only.refused = Refusal{words, k_t0_int - 30};
  PrRecord known = record_of(ref, open_summary(), k_t0_int - 600);
  known.refused = Refusal{words, k_t0_int - 30};
  for (const PrRecord& record : {refused_only, known}) {
    ASSERT_TRUE(write_pr_record(ref, record));
    for (const bool json : {false, true}) {
      fake.out.clear();
      fake.err.clear();
      EXPECT_EQ(state("acme/web#12", false, json), 4);
      EXPECT_EQ(fake.out.text(), "");
      EXPECT_EQ(fake.err.text(), "GitHub refused acme/web#12: " + words + "\n");
    }
  }
  EXPECT_TRUE(fake.clock.sleeps.empty());

  // A record of a refusal alone is never listed.
  ASSERT_TRUE(write_pr_record(ref, refused_only));
  fake.out.clear();
  ListArgs list;
  list.all = true;
  ASSERT_TRUE(cmd_list(list, config, fake.io));
  EXPECT_EQ(fake.out.text(), "");
}

} // namespace
} // namespace vantle

namespace vantle {
namespace {

// GitHub's words of a refusal reach the terminal escaped, as every other
// text from GitHub: an OSC 52 sequence cannot write the clipboard.
TEST_F(StateCommand, GitHubsRefusalWordsAreTerminalSafe) {
  PrRecord record = record_of(ref, open_summary(), k_t0_int - 600);
  record.refused = Refusal{"SAML \x1b]52;c;QUJD\x07 enforced\xe2\x80\xae", k_t0_int - 30};
  ASSERT_TRUE(write_pr_record(ref, record));
  for (const bool json : {false, true}) {
    fake.err.clear();
    EXPECT_EQ(state("acme/web#12", false, json), 4);
    EXPECT_EQ(fake.err.text(), "GitHub refused acme/web#12: SAML \\x1b]52;c;QUJD\\x07 enforced\\u202e\n");
  }
}

} // namespace
} // namespace vantle
