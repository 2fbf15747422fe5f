// Many agents at once: a hundred `vantle wait` processes on fifty PRs and
// commits while one daemon polls in its real loop, and record files rewritten
// thousands of times under readers in this process and in the built binary.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/commit_record.h"
#include "store/json_file.h"
#include "store/paths.h"
#include "store/pr_record.h"
#include "support/binary.h"
#include "support/pr_nodes.h"
#include "support/temp.h"
#include "support/world.h"
#include "util/json.h"

namespace vantle::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int k_prs = 30;
constexpr int k_commits = 20;

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// The head of PR `n` and the commit of commit `n`: distinct in their first
// seven digits, so every short sha names one commit.
std::string pr_head(int n) { return fmt::format("{:07x}{:033x}", 0xa000000 + n, n); }
std::string commit_oid(int n) { return fmt::format("{:07x}{:033x}", 0xc000000 + n, n); }
std::string commit_ref(int n) { return "acme/api@" + commit_oid(n).substr(0, 7); }
std::string pr_ref(int n) { return fmt::format("acme/web#{}", n); }

Json pr_node(int n, const std::string& state, const std::string& rollup) {
  return test::pr_node({.number = n,
                        .state = state,
                        .rollup = rollup,
                        .title = fmt::format("Change {}", n),
                        .head = pr_head(n),
                        .merge_state = "BLOCKED"});
}

Json commit_node(int n, const std::string& status, const Json& conclusion) {
  const Json suite = {{"app", {{"slug", "github-actions"}}},
                      {"status", status},
                      {"conclusion", conclusion},
                      {"checkRuns", {{"totalCount", 1}}},
                      {"workflowRun",
                       {{"event", "push"},
                        {"url", fmt::format("https://github.com/acme/api/actions/runs/{}", 900 + n)},
                        {"workflow", {{"name", "ci"}}}}}};
  return {{"oid", commit_oid(n)},
          {"committedDate", "2024-05-01T10:00:00Z"},
          {"status", nullptr},
          {"checkSuites", {{"pageInfo", {{"hasNextPage", false}}}, {"nodes", Json::array({suite})}}}};
}

// PR groups of ten: checks turn green; the PR is merged; the PR is closed.
// Commit groups of ten: the checks pass; the checks fail. Before the change
// every PR is open with pending checks and every commit's checks run.
int pr_group(int n) { return (n - 1) / 10; }
bool commit_passes(int n) { return n <= 10; }

Json scenario(bool settled) {
  Json prs = Json::object();
  for (int n = 1; n <= k_prs; ++n) {
    const char* state = !settled || pr_group(n) == 0 ? "OPEN" : pr_group(n) == 1 ? "MERGED" : "CLOSED";
    prs[pr_ref(n)] = pr_node(n, state, settled && pr_group(n) == 0 ? "SUCCESS" : "PENDING");
  }
  Json commits = Json::array();
  for (int n = 1; n <= k_commits; ++n) {
    commits.push_back(settled ? commit_node(n, "COMPLETED", commit_passes(n) ? "SUCCESS" : "FAILURE")
                              : commit_node(n, "IN_PROGRESS", nullptr));
  }
  return {{"repos", Json::array({"acme/web", "acme/api"})},
          {"search", Json::array()},
          {"prs", std::move(prs)},
          {"commits", {{"acme/api", std::move(commits)}}}};
}

struct Waiter {
  std::string ref;
  std::string until;
  int status;
  std::string out; // the whole expected output
  std::unique_ptr<BackgroundProcess> process{};
};

// Two waiters on every PR and commit, with what each must print once the
// scenario has settled.
std::vector<Waiter> waiters() {
  std::vector<Waiter> all;
  for (int n = 1; n <= k_prs; ++n) {
    const std::string state = pr_group(n) == 0 ? "OPEN" : pr_group(n) == 1 ? "MERGED" : "CLOSED";
    const std::string line = fmt::format("{} {} checks={} review=none merge=BLOCKED head={}", pr_ref(n), state,
                                         pr_group(n) == 0 ? "SUCCESS" : "PENDING", pr_head(n).substr(0, 10));
    switch (pr_group(n)) {
    case 0:
      all.push_back({pr_ref(n), "green", 0, "green: " + line + "\n"});
      all.push_back({pr_ref(n), "checks", 0, "checks: " + line + "\n"});
      break;
    case 1:
      all.push_back({pr_ref(n), "merged", 0, "merged: " + line + "\n"});
      all.push_back({pr_ref(n), "closed, green", 0, "closed: " + line + "\n"});
      break;
    default:
      all.push_back({pr_ref(n), "done", 3, "cannot reach done: " + line + "\n"});
      all.push_back({pr_ref(n), "merged", 3, "cannot reach merged: " + line + "\n"});
      break;
    }
  }
  for (int n = 1; n <= k_commits; ++n) {
    const std::string verdict = commit_passes(n) ? "SUCCESS" : "FAILURE";
    std::string line =
        fmt::format("{} ({})  checks={}  runs: ci={}", commit_ref(n), commit_oid(n).substr(0, 10), verdict, verdict);
    line += commit_passes(n) ? "" : "  failing: ci";
    line += "  deploys: none recorded for this commit";
    all.push_back({commit_ref(n), "checks", 0, "checks: " + line + "\n"});
    if (commit_passes(n)) {
      all.push_back({commit_ref(n), "green", 0, "green: " + line + "\n"});
    } else {
      all.push_back({commit_ref(n), "green", 3, "cannot reach green (failed: ci): " + line + "\n"});
    }
  }
  return all;
}

std::int64_t fetched_at(const fs::path& record) {
  const std::optional<Json> json = read_json_file(record);
  const Json& value = json ? json_at(*json, {"fetched_at"}) : Json();
  return value.is_number_integer() ? value.get<std::int64_t>() : 0;
}

// Every PR and commit record, fetched by a poll that began at `since` or later.
bool all_records_fetched_since(const fs::path& state, std::int64_t since) {
  for (int n = 1; n <= k_prs; ++n) {
    if (fetched_at(state / "prs" / fmt::format("acme__web__{}.json", n)) < since) {
      return false;
    }
  }
  for (int n = 1; n <= k_commits; ++n) {
    if (fetched_at(state / "commits" / ("acme__api__" + commit_oid(n).substr(0, 7) + ".json")) < since) {
      return false;
    }
  }
  return true;
}

// CPU seconds (user + system) that the running waiters have used so far,
// from /proc; nothing where there is no /proc.
std::optional<double> cpu_so_far(const std::vector<Waiter>& waiters) {
  double ticks = 0;
  for (const Waiter& w : waiters) {
    std::ifstream stat("/proc/" + std::to_string(w.process->pid()) + "/stat");
    std::string text;
    std::getline(stat, text);
    // Past the name in parentheses: state, then ten fields before utime and stime.
    const std::size_t name_end = text.rfind(')');
    if (!stat || name_end == std::string::npos) {
      return std::nullopt;
    }
    std::istringstream fields(text.substr(name_end + 1));
    std::string skipped;
    for (int i = 0; i < 11; ++i) {
      fields >> skipped;
    }
    double user = 0;
    double system = 0;
    fields >> user >> system;
    ticks += user + system;
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::set<std::string> pr_keys() {
  std::set<std::string> keys;
  for (int n = 1; n <= k_prs; ++n) {
    keys.insert(pr_ref(n));
  }
  return keys;
}

std::set<std::string> commit_keys() {
  std::set<std::string> keys;
  for (int n = 1; n <= k_commits; ++n) {
    keys.insert(commit_ref(n));
  }
  return keys;
}

bool all_ended(std::vector<Waiter>& waiters) {
  return std::all_of(waiters.begin(), waiters.end(), [](Waiter& w) { return !w.process->running(); });
}

std::set<std::string> keys_of(const fs::path& list) {
  std::set<std::string> keys;
  if (const std::optional<Json> json = read_json_file(list); json && json->is_object()) {
    for (const auto& [key, value] : json->items()) {
      keys.insert(key);
    }
  }
  return keys;
}

TEST(Load, AHundredWaitersOnFiftyPrsAndCommitsAllEndRight) {
  World world(scenario(false));
  world.write_config("interval = 2\n");
  world.env()["VANTLE_CALLER"] = "agent-load";
  std::unique_ptr<BackgroundProcess> daemon = world.start_daemon();
  ASSERT_TRUE(World::eventually([&] { return truthy(json_at(world.daemon_json(), {"last_poll_ok"})); }))
      << daemon->out() << daemon->err();

  // All at once: nobody's watch entry exists before the waiters add it.
  std::vector<Waiter> all = waiters();
  const SteadyClock::time_point start = SteadyClock::now();
  for (Waiter& w : all) {
    w.process = world.start({"wait", w.ref, "--until", w.until, "--timeout", "120"});
  }
  const auto started = static_cast<std::int64_t>(std::time(nullptr));

  // Sixty concurrent additions to watch.json and forty to commit-watch.json,
  // while the daemon's expiry rewrites both: none may be lost.
  const fs::path watch = world.state() / "watch.json";
  const fs::path commit_watch = world.state() / "commit-watch.json";
  const std::set<std::string> prs = pr_keys();
  const std::set<std::string> commits = commit_keys();
  // A hundred sanitized processes starting at once on a busy machine take a
  // while to register: the bound only catches a hang.
  World::eventually([&] { return keys_of(watch) == prs && keys_of(commit_watch) == commits; }, 120);
  const auto said = [&] {
    std::string text;
    for (Waiter& w : all) {
      if (!w.process->err().empty()) {
        text += w.ref + ": " + w.process->err();
      }
    }
    return text;
  };
  ASSERT_EQ(keys_of(watch), prs) << said();
  ASSERT_EQ(keys_of(commit_watch), commits) << said();

  // The daemon reads everything that was asked for; every waiter then sees
  // the unsettled records and keeps waiting.
  ASSERT_TRUE(World::eventually([&] { return all_records_fetched_since(world.state(), started + 1); }, 60))
      << daemon->out();
  const std::optional<double> cpu_before = cpu_so_far(all);
  const SteadyClock::time_point hold = SteadyClock::now();
  std::this_thread::sleep_for(2s);
  const std::optional<double> cpu_after = cpu_so_far(all);
  const double held = seconds_since(hold);
  for (const Waiter& w : all) {
    ASSERT_TRUE(w.process->running()) << w.ref << " --until " << w.until << " ended early: " << w.process->out()
                                      << w.process->err();
  }

  world.github().set_scenario(scenario(true));
  ASSERT_TRUE(World::eventually([&] { return all_ended(all); }, 90)) << "waiters still running after the change";
  const double wall = seconds_since(start);

  double cpu = 0;
  for (Waiter& w : all) {
    EXPECT_EQ(w.process->wait(0), w.status) << w.ref << " --until " << w.until << ": " << w.process->err();
    EXPECT_EQ(w.process->out(), w.out) << w.ref << " --until " << w.until;
    EXPECT_EQ(w.process->err(), "") << w.ref << " --until " << w.until;
    cpu += w.process->cpu_seconds();
  }

  // The commit waits' releases changed commit-watch.json again at the end.
  EXPECT_EQ(keys_of(commit_watch), commits);
  EXPECT_EQ(keys_of(watch), prs);
  EXPECT_TRUE(daemon->running()) << daemon->out() << daemon->err();
  EXPECT_EQ(daemon->out().find("poll failed"), std::string::npos) << daemon->out();
  EXPECT_EQ(daemon->out().find("poll crashed"), std::string::npos) << daemon->out();

  const double per_waiter_minute_ms = cpu / static_cast<double>(all.size()) / wall * 60 * 1000;
  fmt::print("[ load ] {} waiters: {:.2f} s CPU in total over {:.1f} s, {:.1f} ms CPU per waiter per minute\n",
             all.size(), cpu, wall, per_waiter_minute_ms);
  // No timing goal on a shared machine: this only catches a waiter that
  // spins instead of sleeping between its reads. Start-up aside, a waiter
  // here uses a few milliseconds a minute (tens under the sanitizers);
  // spinning, a hundred of them share out the whole machine, over a second a
  // minute each on two cores.
  if (cpu_before && cpu_after) {
    const double waiting_ms = (*cpu_after - *cpu_before) / static_cast<double>(all.size()) / held * 60 * 1000;
    fmt::print("[ load ] while waiting: {:.1f} ms CPU per waiter per minute\n", waiting_ms);
    EXPECT_LT(waiting_ms, 300.0);
  }
}

// The store's own writers rewrite one record thousands of times, switching
// between two versions of different lengths, while threads of this process
// read it with the store's reader and the built binary prints it: every
// read is exactly one of the two versions.
class RecordUnderReaders : public ::testing::Test {
protected:
  struct Kind {
    std::function<bool(bool)> write; // writes the second version when true; false on failure
    std::function<int()> read;       // 0 or 1 for a version, -1 for anything else
    std::vector<std::string> show;   // the command that prints the record
  };

  void stress(const Kind& kind) {
    ASSERT_TRUE(kind.write(false));
    const RunResult first = run_vantle(kind.show);
    ASSERT_TRUE(kind.write(true));
    const RunResult second = run_vantle(kind.show);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;
    ASSERT_NE(first.out, second.out);

    // The threads of this process read while the writer makes its first
    // k_writes writes; the binary reads all along, and the writer goes on
    // until the binary's last read.
    std::atomic<bool> binary_done{false};
    std::atomic<int> writes{0};
    std::atomic<int> failed_writes{0};
    std::atomic<int> bad_reads{0};
    std::atomic<int> seen[2] = {0, 0}; // reads of each version
    std::thread writer([&] {
      while (writes < k_writes || !binary_done) {
        failed_writes += kind.write(writes % 2 == 0) ? 0 : 1;
        ++writes;
      }
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < k_reader_threads; ++r) {
      readers.emplace_back([&] {
        while (writes < k_writes) {
          const int version = kind.read();
          ++(version < 0 ? bad_reads : seen[version]);
        }
      });
    }
    // A torn record would send `state` into its 90-second wait for fresh
    // data: the first odd answer ends the reading. The limit only has to
    // stop that wait early.
    RunOptions options;
    options.timeout_seconds = 30;
    std::optional<std::string> odd_output;
    for (int i = 0; i < k_binary_reads && !odd_output; ++i) {
      const RunResult shown = run_vantle(kind.show, options);
      if (shown.status != 0 || (shown.out != first.out && shown.out != second.out)) {
        odd_output = fmt::format("read {}: status {}: {}{}", i + 1, shown.status, shown.out, shown.err);
      }
    }
    binary_done = true;
    writer.join();
    for (std::thread& reader : readers) {
      reader.join();
    }
    EXPECT_GE(writes.load(), k_writes);
    EXPECT_EQ(failed_writes.load(), 0);
    // Both versions seen: the reads really ran between the writes.
    EXPECT_GT(seen[0].load(), 0);
    EXPECT_GT(seen[1].load(), 0);
    EXPECT_EQ(bad_reads.load(), 0) << "of " << bad_reads + seen[0] + seen[1] << " reads in this process";
    EXPECT_EQ(odd_output, std::nullopt);
  }

  static constexpr int k_writes = 3000;
  static constexpr int k_reader_threads = 2;
  // Each read starts the binary; under the sanitizers on a busy machine that is
  // the slow part of the test.
  static constexpr int k_binary_reads = 40;
  TestHome home;
};

PrRecord pr_version(bool second) {
  PrRecord record;
  record.ref = "acme/web#7";
  record.fetched_at = 1'714'557'600;
  record.summary.state = "OPEN";
  record.summary.checks = second ? "FAILURE" : "PENDING";
  record.summary.head = "3f2a9c1b0d";
  record.summary.title = second ? std::string(400, 'x') : "Short";
  record.summary.reviews = {"amy:COMMENTED@2024-05-01T10:00:00Z"};
  if (second) {
    record.failing = {{"lint", "FAILURE", "https://ci.example/1"}, {"unit", "FAILURE", std::nullopt}};
  }
  return record;
}

CommitRecord commit_version(bool second) {
  CommitRecord record;
  record.ref = "acme/web@3f2a9c1";
  record.fetched_at = 1'714'557'600;
  CommitSummary facts;
  facts.oid = "3f2a9c1b0d4e5f60718293a4b5c6d7e8f9012345";
  facts.runs = {{"ci", "push", "COMPLETED", second ? "FAILURE" : "SUCCESS", "https://ci.example/9", false}};
  if (second) {
    for (int i = 0; i < 12; ++i) {
      facts.statuses.push_back({fmt::format("deploy/{}", i), "PENDING", std::nullopt});
    }
  }
  record.summary = facts;
  return record;
}

TEST_F(RecordUnderReaders, PrRecord) {
  const PrRef ref{"acme", "web", 7};
  const fs::path path = pr_record_path(ref);
  const PrRecord versions[] = {pr_version(false), pr_version(true)};
  stress({[&](bool second) { return static_cast<bool>(write_pr_record(ref, versions[second ? 1 : 0])); },
          [&] {
            const std::optional<PrRecord> read = load_pr_record(path);
            return !read ? -1 : *read == versions[0] ? 0 : *read == versions[1] ? 1 : -1;
          },
          {"list", "--json"}});
}

TEST_F(RecordUnderReaders, CommitRecord) {
  const CommitRef ref{"acme", "web", "3f2a9c1"};
  const CommitRecord versions[] = {commit_version(false), commit_version(true)};
  stress({[&](bool second) { return static_cast<bool>(write_commit_record(ref, versions[second ? 1 : 0])); },
          [&] {
            const std::optional<CommitRecord> read = load_commit_record(ref);
            return !read ? -1 : *read == versions[0] ? 0 : *read == versions[1] ? 1 : -1;
          },
          {"state", "acme/web@3f2a9c1", "--json"}});
}

} // namespace
} // namespace vantle::test
