// The built vantle against a state directory that another process of the
// same user, a full disk or a stuck program has tampered with. Each row is
// one fault: what is planted, what the user sees, and that nothing else was
// lost. No row may hang: every command runs with a 60-second bound.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/lock_holder.h"
#include "support/pr_nodes.h"
#include "support/world.h"

namespace vantle::test {
namespace {

namespace fs = std::filesystem;

const std::string k_head = "5e1f0a3b7c9d2e4f6a8b0c1d3e5f7a9b1c3d5e7f";

Json pr_node(int number) { return test::pr_node({.number = number, .title = "Change", .head = k_head}); }

Json scenario() {
  return {{"rate", {{"cost", 1}, {"remaining", 4999}, {"resetAt", "2030-01-01T00:00:00Z"}}},
          {"search", {"acme/web#12"}},
          {"prs", {{"acme/web#4", pr_node(4)}, {"acme/web#12", pr_node(12)}}}};
}

const std::string k_summary = "acme/web#12 OPEN checks=SUCCESS review=none merge=CLEAN head=5e1f0a3b7c";

// A record of PR 12 fetched just now, as the daemon writes it.
std::string record_12() {
  return R"({"ref": "acme/web#12", "fetched_at": )" + std::to_string(std::time(nullptr)) +
         R"(, "summary": {"state": "OPEN", "draft": false, "checks": "SUCCESS", "review": null,
         "approved_head": false, "mergeable": "MERGEABLE", "merge_state": "CLEAN", "head": "5e1f0a3b7c",
         "base": "main", "reviews": [], "title": "Change", "url": null}, "failing": []})";
}

void make_fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

void make_sparse(const fs::path& path, std::uintmax_t size) {
  write_file(path, "{}");
  fs::resize_file(path, size);
}

void set_age(const fs::path& path, std::time_t seconds) {
  const std::time_t then = std::time(nullptr) - seconds;
  const struct timespec times[2] = {{then, 0}, {then, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The next process ids the system will hand out, as far as it says.
std::vector<pid_t> next_pids(int count) {
  std::ifstream in("/proc/sys/kernel/ns_last_pid");
  pid_t last = 0;
  std::vector<pid_t> pids;
  if (in >> last) {
    for (int i = 1; i <= count; ++i) {
      pids.push_back(last + i);
    }
  }
  return pids;
}

struct Place {
  const World& world;
  fs::path state() const { return world.state(); }
  fs::path operator/(const std::string& name) const { return world.state() / name; }
  fs::path victim() const { return world.state().parent_path() / "victim"; }
};

struct DiskCase {
  std::string name;
  // Tampers with the state directory; what it returns is held (a lock, say)
  // until the command has run.
  std::function<std::shared_ptr<void>(const Place&)> plant;
  std::vector<std::string> command;
  int status = 0;
  // Exact standard output and error; nothing to skip the comparison.
  std::function<std::optional<std::string>(const Place&)> out;
  std::function<std::optional<std::string>(const Place&)> err;
  // What must still be there, or be there now.
  std::function<void(const Place&, const RunResult&)> kept;
  std::string input{};
  std::optional<unsigned> umask{};
};

std::function<std::optional<std::string>(const Place&)> text(std::string value) {
  return [value](const Place&) { return std::optional<std::string>(value); };
}
std::optional<std::string> any(const Place&) { return std::nullopt; }

const std::string k_kept_advice = "; it is left as it is (repair the file or remove it)";
const std::string k_broken_list = R"({"acme/web#1": {"by": "agent-1", "added_at": 5})";

std::shared_ptr<void> nothing() { return nullptr; }

std::vector<DiskCase> cases() {
  std::vector<DiskCase> all;
  all.push_back({.name = "a watch list that does not parse is kept and named",
                 .plant =
                     [](const Place& p) {
                       write_file(p / "watch.json", k_broken_list);
                       return nothing();
                     },
                 .command = {"watch", "acme/web#4"},
                 .status = 2,
                 .out = text(""),
                 .err = [](const Place& p) -> std::optional<std::string> {
                   return "vantle: cannot read " + (p / "watch.json").string() +
                          ": not a JSON object of watch entries" + k_kept_advice + "\n";
                 },
                 .kept =
                     [](const Place& p, const RunResult&) {
                       EXPECT_EQ(read_file(p / "watch.json"), k_broken_list);
                       EXPECT_FALSE(fs::exists(p / "nudge"));
                     }});
  if (::geteuid() != 0) { // root reads any file
    all.push_back({.name = "a watch list without read permission is kept and named",
                   .plant =
                       [](const Place& p) {
                         write_file(p / "watch.json", R"({"acme/web#1": {"by": "agent-1"}})");
                         ::chmod((p / "watch.json").c_str(), 0);
                         return nothing();
                       },
                   .command = {"state", "acme/web#12"},
                   .status = 2,
                   .out = text(""),
                   .err = [](const Place& p) -> std::optional<std::string> {
                     return "vantle: cannot read " + (p / "watch.json").string() + ": Permission denied" +
                            k_kept_advice + "\n";
                   },
                   .kept =
                       [](const Place& p, const RunResult&) {
                         ::chmod((p / "watch.json").c_str(), 0600);
                         EXPECT_EQ(read_file(p / "watch.json"), R"({"acme/web#1": {"by": "agent-1"}})");
                       }});
  }
  all.push_back({.name = "an entry with a numeric `by` is dropped alone by the daemon",
                 .plant =
                     [](const Place& p) {
                       write_file(p / "watch.json",
                                  R"({"acme/web#1": {"by": 7}, "acme/web#4": {"added_at": 5, "by": "agent-1"}})");
                       return nothing();
                     },
                 .command = {"daemon", "--once"},
                 .out = any,
                 .err = text(""),
                 .kept =
                     [](const Place& p, const RunResult&) {
                       EXPECT_EQ(read_file(p / "watch.json"),
                                 "{\n  \"acme/web#4\": {\n    \"added_at\": 5,\n    \"by\": \"agent-1\"\n  }\n}");
                       EXPECT_TRUE(fs::exists(p / "prs/acme__web__4.json")); // still read
                     }});
  all.push_back({.name = "a torn last event line is not glued to the next event",
                 .plant =
                     [](const Place& p) {
                       write_file(p / "events.jsonl",
                                  "{\"at\":1,\"commit\":\"x\",\"ref\":\"acme/web@abcdef0\"}\n{\"at\":2,\"ref");
                       return nothing();
                     },
                 .command = {"daemon", "--once"},
                 .out = any,
                 .err = text(""),
                 .kept =
                     [](const Place& p, const RunResult&) {
                       std::istringstream lines(read_file(p / "events.jsonl"));
                       std::vector<Json> events;
                       for (std::string line; std::getline(lines, line);) {
                         events.push_back(Json::parse(line, nullptr, false));
                         ASSERT_FALSE(events.back().is_discarded()) << "a glued line: " << line;
                       }
                       ASSERT_EQ(events.size(), 2u);
                       EXPECT_EQ(events[0]["ref"], "acme/web@abcdef0");
                       EXPECT_EQ(events[1]["ref"], "acme/web#12");
                     }});
  all.push_back({.name = "a FIFO at daemon.json: status says why",
                 .plant =
                     [](const Place& p) {
                       make_fifo(p / "daemon.json");
                       return nothing();
                     },
                 .command = {"status"},
                 .status = 4,
                 .out = [](const Place& p) -> std::optional<std::string> {
                   return "vantle 0.2.1  home " + p.state().string() + "\ndaemon: never ran\n";
                 },
                 .err = [](const Place& p) -> std::optional<std::string> {
                   return "cannot read " + (p / "daemon.json").string() + ": not a regular file\n";
                 },
                 .kept = [](const Place& p, const RunResult&) { EXPECT_TRUE(fs::is_fifo(p / "daemon.json")); }});
  all.push_back(
      {.name = "a FIFO at daemon.json: the hook stays silent",
       .plant =
           [](const Place& p) {
             make_fifo(p / "daemon.json");
             return nothing();
           },
       .command = {"hook", "claude"},
       .out = text(""),
       .err = text(""),
       .kept = [](const Place&, const RunResult&) {},
       .input = R"({"tool_name":"Bash","tool_input":{"command":"while true; do gh pr view 1; sleep 9; done"}})"});
  all.push_back({.name = "a 2 GiB daemon.json: wait says why the daemon looks stopped",
                 .plant =
                     [](const Place& p) {
                       make_sparse(p / "daemon.json", std::uintmax_t{2} << 30);
                       return nothing();
                     },
                 .command = {"wait", "acme/web#12", "--until", "green"},
                 .status = 4,
                 .out = text(""),
                 .err = [](const Place& p) -> std::optional<std::string> {
                   return "cannot read " + (p / "daemon.json").string() +
                          ": larger than 4 MiB\nvantle daemon is not polling (see `vantle status`); start it with "
                          "`vantle install-launchd` (macOS) or `vantle install-systemd` (Linux)\n";
                 },
                 .kept = [](const Place&, const RunResult&) {}});
  all.push_back({.name = "a FIFO and a 2 GiB sparse record: list names both and lists the rest",
                 .plant =
                     [](const Place& p) {
                       make_fifo(p / "prs/acme__web__1.json");
                       make_sparse(p / "prs/acme__web__2.json", std::uintmax_t{2} << 30);
                       write_file(p / "prs/acme__web__12.json", record_12());
                       return nothing();
                     },
                 .command = {"list"},
                 .out = text(k_summary + "  Change\n"),
                 .err = [](const Place& p) -> std::optional<std::string> {
                   return "cannot read " + (p / "prs/acme__web__1.json").string() + ": not a regular file\n" +
                          "cannot read " + (p / "prs/acme__web__2.json").string() + ": larger than 4 MiB\n";
                 },
                 .kept = [](const Place&, const RunResult&) {}});
  all.push_back({.name = "a FIFO at watch.json stops watch instead of hanging it",
                 .plant =
                     [](const Place& p) {
                       make_fifo(p / "watch.json");
                       return nothing();
                     },
                 .command = {"watch", "acme/web#4"},
                 .status = 2,
                 .out = text(""),
                 .err = [](const Place& p) -> std::optional<std::string> {
                   return "vantle: cannot read " + (p / "watch.json").string() + ": not a regular file" +
                          k_kept_advice + "\n";
                 },
                 .kept = [](const Place& p, const RunResult&) { EXPECT_TRUE(fs::is_fifo(p / "watch.json")); }});
  all.push_back({.name = "a FIFO at the nudge is not waited on",
                 .plant =
                     [](const Place& p) {
                       make_fifo(p / "nudge");
                       return nothing();
                     },
                 .command = {"watch", "acme/web#4"},
                 .out = text("watching acme/web#4\n"),
                 .err = text(""),
                 .kept =
                     [](const Place& p, const RunResult&) {
                       EXPECT_EQ(read_file(p / "watch.json").find("acme/web#4") != std::string::npos, true);
                     }});
  all.push_back({.name = "links at every likely temporary name are not followed",
                 .plant =
                     [](const Place& p) {
                       write_file(p.victim(), "precious");
                       for (const pid_t pid : next_pids(64)) {
                         fs::create_symlink(p.victim(), p / ("watch.json." + std::to_string(pid) + ".tmp"));
                       }
                       return nothing();
                     },
                 .command = {"watch", "acme/web#4"},
                 .out = text("watching acme/web#4\n"),
                 .err = text(""),
                 .kept =
                     [](const Place& p, const RunResult&) {
                       EXPECT_EQ(read_file(p.victim()), "precious");
                       EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p / "watch.json")));
                     }});
  all.push_back({.name = "a link at the lock file is refused",
                 .plant =
                     [](const Place& p) {
                       write_file(p.victim(), "precious");
                       fs::create_symlink(p.victim(), p / "watch.lock");
                       return nothing();
                     },
                 .command = {"watch", "acme/web#4"},
                 .status = 2,
                 .out = text(""),
                 .err = [](const Place& p) -> std::optional<std::string> {
                   return "vantle: cannot open " + (p / "watch.lock").string() + ": not a regular file\n";
                 },
                 .kept =
                     [](const Place& p, const RunResult&) {
                       EXPECT_EQ(read_file(p.victim()), "precious");
                       EXPECT_FALSE(fs::exists(p / "watch.json"));
                     }});
  all.push_back({.name = "temporary files of a killed writer are removed after an hour",
                 .plant =
                     [](const Place& p) {
                       write_file(p / "prs/acme__web__12.json.999.tmp", "{\"ref\":");
                       set_age(p / "prs/acme__web__12.json.999.tmp", 7200);
                       write_file(p / "watch.json.998.0123456789abcdef.tmp", "{");
                       set_age(p / "watch.json.998.0123456789abcdef.tmp", 600);
                       return nothing();
                     },
                 .command = {"daemon", "--once"},
                 .out = any,
                 .err = text(""),
                 .kept =
                     [](const Place& p, const RunResult&) {
                       EXPECT_FALSE(fs::exists(p / "prs/acme__web__12.json.999.tmp"));
                       EXPECT_TRUE(fs::exists(p / "watch.json.998.0123456789abcdef.tmp"));
                       EXPECT_TRUE(fs::exists(p / "prs/acme__web__12.json"));
                     }});
  all.push_back({.name = "under umask 022 the state directory is private",
                 .plant =
                     [](const Place& p) {
                       ::chmod(p.state().c_str(), 0755); // made by an older version
                       write_file(p / "watch.json", R"({"acme/web#4": {"by": "cli"}})");
                       ::chmod((p / "watch.json").c_str(), 0644);
                       return nothing();
                     },
                 .command = {"daemon", "--once"},
                 .out = any,
                 .err = text(""),
                 .kept =
                     [](const Place& p, const RunResult&) {
                       for (const char* dir : {"", "prs"}) {
                         EXPECT_EQ(permissions_of(p / dir), 0700u) << dir;
                       }
                       for (const char* file :
                            {"watch.json", "watch.lock", "commit-watch.json", "commit-watch.lock", "daemon.json",
                             "events.jsonl", "prs/acme__web__4.json", "prs/acme__web__12.json"}) {
                         EXPECT_EQ(permissions_of(p / file), 0600u) << file;
                       }
                     },
                 .umask = 022});
  all.push_back({.name = "a watch stuck inside the lock: watch fails and names it",
                 .plant = [](const Place& p) -> std::shared_ptr<void> {
                   write_file(p / "watch.json", R"({"acme/web#1": {"by": "agent-1"}})");
                   auto holder = std::make_shared<LockHolder>(p / "watch.lock");
                   EXPECT_TRUE(holder->holding());
                   return holder;
                 },
                 .command = {"watch", "acme/web#4"},
                 .status = 2,
                 .out = text(""),
                 .err = [](const Place& p) -> std::optional<std::string> {
                   const std::string lock = (p / "watch.lock").string();
                   return "vantle: " + lock + " has been held by another process for more than 5 s (`lsof " + lock +
                          "` shows which); the watch list was not changed, try again\n";
                 },
                 .kept =
                     [](const Place& p, const RunResult&) {
                       EXPECT_EQ(read_file(p / "watch.json"), R"({"acme/web#1": {"by": "agent-1"}})");
                     }});
  all.push_back({.name = "a watch stuck inside the lock: state answers anyway",
                 .plant = [](const Place& p) -> std::shared_ptr<void> {
                   write_file(p / "prs/acme__web__12.json", record_12());
                   auto holder = std::make_shared<LockHolder>(p / "watch.lock");
                   EXPECT_TRUE(holder->holding());
                   return holder;
                 },
                 .command = {"state", "acme/web#12"},
                 .out = any,
                 .err = [](const Place& p) -> std::optional<std::string> {
                   const std::string lock = (p / "watch.lock").string();
                   return "note: the watch list was not updated: " + lock +
                          " has been held by another process for more than 5 s (`lsof " + lock + "` shows which)\n";
                 },
                 .kept =
                     [](const Place& p, const RunResult& r) {
                       EXPECT_EQ(r.out.rfind(k_summary + "  (", 0), 0u) << r.out;
                       EXPECT_FALSE(fs::exists(p / "watch.json"));
                     }});
  return all;
}

void run_case(const DiskCase& c) {
  SCOPED_TRACE(c.name);
  World world(scenario());
  const Place place{world};
  fs::create_directories(world.state() / "prs");
  std::optional<ScopedUmask> umask;
  if (c.umask) {
    umask.emplace(*c.umask);
  }
  std::shared_ptr<void> held = c.plant(place);
  RunOptions options = world.options();
  options.input = c.input;
  options.timeout_seconds = 60; // catches a hang
  const RunResult r = run_vantle(c.command, options);
  held.reset();
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  if (const std::optional<std::string> out = c.out(place)) {
    EXPECT_EQ(r.out, *out);
  }
  if (const std::optional<std::string> err = c.err(place)) {
    EXPECT_EQ(without_waiting_line(r.err), *err);
  }
  try {
    c.kept(place, r);
  } catch (const std::exception& e) { // one broken row must not hide the others
    ADD_FAILURE() << e.what();
  }
}

TEST(LocalDisk, NothingHangsNothingIsWipedAndTheUserIsTold) {
  for (const DiskCase& c : cases()) {
    run_case(c);
  }
}

} // namespace
} // namespace vantle::test
