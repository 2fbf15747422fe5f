// The commands against a state directory that another process, a full disk
// or a stuck program has damaged: they never hang, never overwrite a list
// they cannot read, and say why a file gave no data.
#include "cli/local_files.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/commands.h"
#include "store/commit_record.h"
#include "store/json_file.h"
#include "store/paths.h"
#include "store/pr_record.h"
#include "store/watch_list.h"
#include "support/fakes.h"
#include "support/temp.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// Where the fake clock starts. Records and watches written by the tests take it as their time, so
// their age does not depend on the real date.
constexpr std::int64_t k_t0 = 1'700'000'000;
const std::string k_no_data = ": no data yet (is `vantle daemon` running? see `vantle status`)\n";

// Opening a FIFO for reading blocks until a writer comes, so a command that simply opened the file
// would hang here. A failed ASSERT leaves only this function, not the test that called it.
void make_fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }

void make_huge(const fs::path& path) {
  test::write_file(path, "{}");
  // The type matters: 2 << 30 does not fit a 32-bit int. The result is 512 times the 4 MiB limit
  // the messages name, so a command that read the file before looking at its size would be slow
  // and hungry for memory.
  fs::resize_file(path, std::uintmax_t{2} << 30); // sparse: 2 GiB that take no room
}

class LocalFiles : public ::testing::Test {
protected:
  LocalFiles() {
    // Comes before healthy(), which stamps the status file with the fake clock's time.
    fake.clock.set(static_cast<double>(k_t0));
    healthy();
  }

  // Writes the status of a daemon that has just finished a poll. The pid is the test's own, so it
  // names a process that is running. The times are fixed when written, so a test that moves the
  // clock has to call this again to keep the status fresh.
  void healthy() {
    const auto now = static_cast<std::int64_t>(fake.clock.now());
    ASSERT_TRUE(write_json_atomic(daemon_status_path(),
                                  Json{{"last_poll_ok", now - 2}, {"last_poll_done", now}, {"pid", ::getpid()}}));
  }

  // Runs a command body: its exit status, or 2 with the message as `run`
  // prints it.
  int run(const std::function<CommandResult()>& body) {
    CommandResult r = body();
    if (!r) {
      fake.err.write("vantle: " + r.error() + "\n");
      return 2;
    }
    return *r;
  }
  int state(const std::string& ref) {
    StateArgs args;
    args.pr = ref;
    return run([&] { return cmd_state(args, config, fake.io); });
  }
  int wait(const std::string& ref, std::uint64_t timeout = 3600) {
    WaitArgs args;
    args.pr = ref;
    args.until = "green";
    args.timeout = timeout;
    return run([&] { return cmd_wait(args, config, fake.io); });
  }

  // Constructed before the constructor's body runs, so healthy() already writes into the test's
  // own state directory.
  test::TestHome home;
  test::FakeIo fake;
  Config config;
  // These two have to name the same items as the texts "acme/web#12" and "acme/web@abc1234", since
  // the tests plant files at paths made from them and then run commands on the texts.
  const PrRef pr{"acme", "web", 12};
  const CommitRef commit{"acme", "web", "abc1234"};
};

TEST_F(LocalFiles, CommandsThatWouldChangeAnUnreadableListStopAndKeepIt) {
  struct Case {
    std::string name;
    WatchList list;
    std::function<int()> command;
  };
  // Pairs each command with the list it would change: a PR goes with `watch`, a commit with
  // `commit_watch`. With the wrong list broken, the command would not meet the damage.
  const std::vector<Case> cases = {
      {"state on a PR", WatchList::watch, [this] { return state("acme/web#12"); }},
      {"wait on a PR", WatchList::watch, [this] { return wait("acme/web#12"); }},
      {"state on a commit", WatchList::commit_watch, [this] { return state("acme/web@abc1234"); }},
      {"wait on a commit", WatchList::commit_watch, [this] { return wait("acme/web@abc1234"); }},
      {"watch", WatchList::watch, [this] { return run([&] { return cmd_watch({"acme/web#12"}, config, fake.io); }); }},
      {"unwatch", WatchList::watch,
       [this] { return run([&] { return cmd_unwatch({"acme/web#12"}, config, fake.io); }); }},
  };
  // The outer closing brace is missing, so the text does not parse, yet it holds an entry that
  // would be lost if a command started over from an empty list.
  const std::string broken = R"({"acme/web#1": {"by": "agent-1", "added_at": 5})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.out.clear();
    fake.err.clear();
    const fs::path path = watch_list_path(c.list);
    test::write_file(path, broken);
    // The commands return an error, which the fixture's run() turns into status 2 and the "vantle:
    // " in front of the message.
    EXPECT_EQ(c.command(), 2);
    EXPECT_EQ(fake.out.text(), "");
    EXPECT_EQ(fake.err.text(), "vantle: cannot read " + path.string() +
                                   ": not a JSON object of watch entries; it is left as it is (repair the file "
                                   "or remove it)\n");
    EXPECT_EQ(test::read_file(path), broken);
    // Leaves the next case with one damaged list at most; otherwise a commit case would also run
    // beside the broken PR list.
    fs::remove(path);
  }
}

TEST_F(LocalFiles, NoDataSaysWhyTheRecordCouldNotBeRead) {
  struct Case {
    std::string name;
    std::string ref;
    fs::path record;
    std::function<void(const fs::path&)> plant;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a FIFO at a PR record", "acme/web#12", pr_record_path(pr), make_fifo, "not a regular file"},
      {"a 2 GiB PR record", "acme/web#12", pr_record_path(pr), make_huge, "larger than 4 MiB"},
      {"a FIFO at a commit record", "acme/web@abc1234", commit_record_path(commit), make_fifo, "not a regular file"},
      {"a 2 GiB commit record", "acme/web@abc1234", commit_record_path(commit), make_huge, "larger than 4 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.err.clear();
    // mkfifo fails when the path already exists, so the place is cleared before planting.
    fs::remove(c.record);
    c.plant(c.record);
    const std::string why = "cannot read " + c.record.string() + ": " + c.reason + "\n";
    // `state` waits the 90 s for a record on the fake clock, then says why.
    EXPECT_EQ(state(c.ref), 4);
    // Where standard error is no terminal, one line says why it takes a while.
    const std::string waiting = "vantle: " + std::string(c.ref) + ": waiting for the daemon to read it (at most 90s)\n";
    EXPECT_EQ(fake.err.text(), waiting + why + c.ref + k_no_data);

    // `wait` says it once, however often it reads the file.
    fake.err.clear();
    fake.out.clear();
    // Rewrites the status at each sleep, so the daemon's last poll keeps up with the fake clock
    // and `wait` ends with its own 10 s timeout, status 1, and not with the 4 it gives for a
    // daemon that is not polling.
    fake.clock.on_sleep = [this](double) { healthy(); };
    EXPECT_EQ(wait(c.ref, 10), 1);
    // The next round's `state` must run as the first one did, without the refresh.
    fake.clock.on_sleep = nullptr;
    // Comparing the whole text is what shows that the reason was printed once.
    EXPECT_EQ(fake.err.text(), why);
    EXPECT_EQ(fake.out.text(), "timeout: " + c.ref + ": no fresh data\n");
    fs::remove(c.record);
  }
}

TEST_F(LocalFiles, ListNamesEachRecordItCannotRead) {
  // The one readable record, next to three damaged ones: they must neither hide it nor change the
  // exit status.
  const PrRef other{"acme", "web", 13};
  PrRecord open;
  open.ref = other.text();
  open.fetched_at = k_t0;
  open.summary.state = "OPEN";
  ASSERT_TRUE(write_pr_record(other, open));
  // mkfifo creates no parent directory, so `prs` has to be there by now; write_pr_record above has
  // put a file under the state directory first. The names are spelled out by hand and must keep
  // the owner__repo__number form for `list` to take them as records.
  make_fifo(state_home() / "prs/acme__web__1.json");
  make_huge(state_home() / "prs/acme__web__2.json");
  test::write_file(state_home() / "prs/acme__web__3.json", "{ torn"); // malformed: silently skipped
  EXPECT_EQ(run([&] { return cmd_list(ListArgs{}, config, fake.io); }), 0);
  // The exact text also fixes the order of the messages, number 1 before number 2, and shows that
  // the torn third file adds none.
  EXPECT_EQ(fake.err.text(), "cannot read " + (state_home() / "prs/acme__web__1.json").string() +
                                 ": not a regular file\ncannot read " +
                                 (state_home() / "prs/acme__web__2.json").string() + ": larger than 4 MiB\n");
  EXPECT_EQ(fake.out.text().rfind("acme/web#13 OPEN", 0), 0u) << fake.out.text();
}

TEST_F(LocalFiles, StatusFileThatCannotBeReadIsNamed) {
  for (const auto& [plant, reason] : std::vector<std::pair<std::function<void(const fs::path&)>, std::string>>{
           {make_fifo, "not a regular file"}, {make_huge, "larger than 4 MiB"}}) {
    SCOPED_TRACE(reason);
    fake.out.clear();
    fake.err.clear();
    // The constructor has already written a good status file, and mkfifo would fail on the
    // existing path.
    fs::remove(daemon_status_path());
    plant(daemon_status_path());
    const std::string why = "cannot read " + daemon_status_path().string() + ": " + reason + "\n";
    // An unreadable status counts like an absent one, "never ran" with status 4, and the reason
    // goes to standard error so that the two can be told apart.
    EXPECT_EQ(run([&] { return cmd_status(false, config, fake.io); }), 4);
    EXPECT_NE(fake.out.text().find("daemon: never ran\n"), std::string::npos) << fake.out.text();
    EXPECT_EQ(fake.err.text(), why);

    fake.err.clear();
    EXPECT_EQ(wait("acme/web#12"), 4);
    // The reason has to come before the advice to start the daemon; the rest of that advice is not
    // compared.
    EXPECT_EQ(fake.err.text().rfind(why + "vantle daemon is not polling", 0), 0u) << fake.err.text();
  }
}

TEST_F(LocalFiles, StatusCountsAnUnreadableListAsEmptyAndSaysWhy) {
  // Valid JSON but an array, not an object, so the list is unreadable and not merely empty.
  test::write_file(watch_list_path(WatchList::commit_watch), "[]");
  // One entry in the readable list, so the counts 1 and 0 below show that the damaged list does
  // not affect the other.
  ASSERT_TRUE(watch_pr(pr, "cli", k_t0));
  run([&] { return cmd_status(false, config, fake.io); });
  EXPECT_NE(fake.out.text().find("watches: 1  PR files: 0  commits watched: 0\n"), std::string::npos);
  EXPECT_EQ(fake.err.text(), "cannot read " + watch_list_path(WatchList::commit_watch).string() +
                                 ": not a JSON object of watch entries; it is left as it is (repair the file or "
                                 "remove it)\n");
}

TEST(WatchUpdate, OnlyAnUnreadableListStopsTheCommand) {
  test::FakeIo fake;
  struct Case {
    ListStatus status;
    std::optional<std::string> stop;
    std::string note;
  };
  // Of the three errors only `unreadable` gives a text to stop with. A busy lock lets the command
  // go on with a note, and an `os` error lets it go on with no note from this function.
  const std::vector<Case> cases = {
      {ListStatus(), std::nullopt, ""},
      {fail(ListError{ListError::Kind::unreadable, "cannot read w"}), "cannot read w", ""},
      {fail(ListError{ListError::Kind::busy, "w.lock is held"}), std::nullopt,
       "note: the watch list was not updated: w.lock is held\n"},
      {fail(ListError{ListError::Kind::os, "cannot write w: No space left on device"}), std::nullopt, ""},
  };
  for (const Case& c : cases) {
    fake.err.clear();
    EXPECT_EQ(watch_update_stop(c.status, fake.io), c.stop);
    EXPECT_EQ(fake.err.text(), c.note);
  }
  // A busy lock gets the advice to try again added to its message, while an `os` error passes
  // through word for word.
  EXPECT_EQ(watch_change_failure(ListError{ListError::Kind::busy, "w.lock is held"}),
            "w.lock is held; the watch list was not changed, try again");
  EXPECT_EQ(watch_change_failure(ListError{ListError::Kind::os, "cannot open w.lock: Is a directory"}),
            "cannot open w.lock: Is a directory");
}

} // namespace
} // namespace vantle
