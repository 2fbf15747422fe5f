// The daemon in its real loop while GitHub (or gh) misbehaves in every way we
// know of: it keeps running, says what happened in daemon.json and `vantle
// status`, keeps the records it wrote, lets a waiting agent wait, and
// recovers by itself once GitHub answers well again. The cases are
// independent worlds and run side by side, so the whole matrix takes about as
// long as its slowest case (a 30-second deadline running out).
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/pr_nodes.h"
#include "support/world.h"
#include "util/files.h"
#include "util/json.h"
#include "util/time.h"

namespace vantle::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string k_head = "5e1f0a3b7c9d2e4f6a8b0c1d3e5f7a9b1c3d5e7f";

Json pr_node(int number, const std::string& state, const std::string& title = "Change") {
  return test::pr_node({.number = number, .state = state, .title = title, .head = k_head});
}

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string iso_utc(std::int64_t t) {
  const std::time_t time = t;
  std::tm tm{};
  ::gmtime_r(&time, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// "HH:MM" of a Unix time; the world runs vantle with TZ=UTC.
std::string clock_utc(std::int64_t t) { return iso_utc(t).substr(11, 5); }

// Three open PRs found by the search; the hourly budget resets two minutes
// from now, and the fake GitHub says so on every answer (x-ratelimit-reset),
// as GitHub does: a secondary rate limit must not wait for it.
Json scenario(std::int64_t reset_at) {
  return {{"rate", {{"cost", 1}, {"remaining", 4999}, {"resetAt", iso_utc(reset_at)}}},
          {"search", {"acme/web#11", "acme/web#12", "acme/web#13"}},
          {"prs",
           {{"acme/web#11", pr_node(11, "OPEN")},
            {"acme/web#12", pr_node(12, "OPEN")},
            {"acme/web#13", pr_node(13, "OPEN")}}}};
}

std::optional<std::int64_t> time_at(const Json& status, const char* key) {
  const Json& value = json_at(status, {key});
  return value.is_number() ? std::optional<std::int64_t>(value.get<std::int64_t>()) : std::nullopt;
}

// Every record file's bytes, by file name.
std::map<std::string, std::string> records(const World& world) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(world.state() / "prs")) {
    out[entry.path().filename().string()] = read_file(entry.path());
  }
  return out;
}

FailRule rule(FailRule::Kind kind, int status = 500, std::string body = {}) {
  FailRule r;
  r.match = FailRule::Match::graphql;
  r.kind = kind;
  r.status = status;
  r.body = std::move(body);
  return r;
}

struct FaultCase {
  std::string name{};
  // Breaks GitHub or gh; `now` is the time of the break.
  std::function<void(World&, std::int64_t now)> inject{};
  // The token is cached for ten minutes, so a broken gh is met only by a
  // daemon that starts after the break (as the service manager restarts it).
  bool restart = false;
  // The fault makes the poll wait for a deadline (30 seconds).
  bool slow = false;
  // last_error after the first poll that meets the fault: the whole text, or
  // its beginning when `prefix`; absent when the poll absorbs the fault.
  std::optional<std::string> error{};
  bool prefix = false;
  bool transient = false;
  // The failure repeats at every poll until the user acts (a refused token,
  // a 403): the daemon is failing at once, and the wait ends saying why.
  bool for_good = false;
  // "poll failed ({kind}): ..." in the log; empty when the poll succeeds.
  std::string kind{};
  // The rate-limit pause: [low, high] bounds of rate_limited_until given the
  // status after the failed poll and the time of the break; absent: no pause.
  std::function<std::pair<std::int64_t, std::int64_t>(const Json&, std::int64_t)> paused_until{};
  // Record files the faulty polls still refresh; every other one must stay
  // as it was.
  std::set<std::string> refreshed{};
};

// The rate-limit pause of a wait counted from GitHub's answer: the poll's
// start plus the wait plus ten seconds, give or take the poll's own time.
std::function<std::pair<std::int64_t, std::int64_t>(const Json&, std::int64_t)> after_answer(std::int64_t wait) {
  return [wait](const Json& status, std::int64_t) {
    const std::int64_t start = time_at(status, "last_error_at").value_or(0);
    return std::pair{start + wait + 10, start + time_at(status, "poll_seconds").value_or(0) + wait + 11};
  };
}

// The hourly budget spent: GitHub's reset, plus ten seconds.
std::function<std::pair<std::int64_t, std::int64_t>(const Json&, std::int64_t)> at_reset(std::int64_t after_break) {
  return [after_break](const Json&, std::int64_t now) {
    return std::pair{now + after_break + 10, now + after_break + 10};
  };
}

void break_gh(World& world, const std::string& mode) {
  write_file(world.state().parent_path() / "gh-mode", mode + "\n");
}

std::vector<FaultCase> cases() {
  using Kind = FailRule::Kind;
  const std::string retrying = "GitHub error, retrying";
  std::vector<FaultCase> all;
  all.push_back({.name = "HTTP 502 on every GraphQL request",
                 .inject = [](World& w, std::int64_t) { w.github().fail(rule(Kind::status, 502, "bad gateway")); },
                 .error = "HTTP 502: bad gateway",
                 .transient = true,
                 .kind = retrying});
  all.push_back({.name = "HTTP 502 for one PR only: the others are read, that one is kept",
                 .inject =
                     [](World& w, std::int64_t) {
                       FailRule r = rule(Kind::status, 502, "bad gateway");
                       r.contains = "pullRequest(number: 13)";
                       w.github().fail(r);
                     },
                 .error = "GitHub failed to return 1 PRs/commits; their previous state is kept",
                 .transient = true,
                 .refreshed = {"acme__web__11.json", "acme__web__12.json"}});
  all.push_back({.name = "an answer slower than the 30-second deadline",
                 .inject =
                     [](World& w, std::int64_t) {
                       FailRule r = rule(Kind::slow);
                       r.delay = 40;
                       w.github().fail(r);
                     },
                 .slow = true,
                 .error = "network: Operation timed out after 30",
                 .prefix = true,
                 .transient = true,
                 .kind = retrying});
  all.push_back({.name = "the connection dropped without an answer",
                 .inject = [](World& w, std::int64_t) { w.github().fail(rule(Kind::drop)); },
                 .error = "network: ",
                 .prefix = true,
                 .transient = true,
                 .kind = retrying});
  all.push_back({.name = "malformed JSON",
                 .inject = [](World& w, std::int64_t) { w.github().fail(rule(Kind::malformed)); },
                 .error = "network: ",
                 .prefix = true,
                 .transient = true,
                 .kind = retrying});
  for (const Kind kind : {Kind::oversized, Kind::oversized_chunked}) {
    all.push_back({.name = kind == Kind::oversized ? "a body over 10 MiB" : "a chunked body over 10 MiB",
                   .inject = [kind](World& w, std::int64_t) { w.github().fail(rule(kind)); },
                   .error = "network: the response body is larger than 10485760 bytes (10 MiB)",
                   .transient = true,
                   .kind = retrying});
  }
  all.push_back({.name = "403 primary rate limit: budget spent, x-ratelimit-reset",
                 .inject =
                     [](World& w, std::int64_t now) {
                       FailRule r = rule(Kind::status, 403, "API rate limit exceeded for user ID 1.");
                       r.headers = {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", std::to_string(now + 90)}};
                       w.github().fail(r);
                     },
                 .error = "HTTP 403: API rate limit exceeded for user ID 1.",
                 .kind = "rate limited",
                 .paused_until = at_reset(90)});
  all.push_back({.name = "429 with retry-after beside the hourly reset",
                 .inject =
                     [](World& w, std::int64_t) {
                       FailRule r = rule(Kind::status, 429, "too many requests");
                       r.headers = {{"Retry-After", "100"}};
                       w.github().fail(r);
                     },
                 .error = "HTTP 429: too many requests",
                 .kind = "rate limited",
                 .paused_until = after_answer(100)});
  all.push_back({.name = "403 secondary rate limit with retry-after: 60, budget left",
                 .inject =
                     [](World& w, std::int64_t) {
                       FailRule r = rule(Kind::status, 403, "You have exceeded a secondary rate limit.");
                       r.headers = {{"retry-after", "60"}};
                       w.github().fail(r);
                     },
                 .error = "HTTP 403: You have exceeded a secondary rate limit.",
                 .kind = "rate limited",
                 .paused_until = after_answer(60)});
  all.push_back({.name = "403 secondary rate limit without retry-after: a minute",
                 .inject =
                     [](World& w, std::int64_t) {
                       w.github().fail(rule(Kind::status, 403, "You have exceeded a secondary Rate Limit."));
                     },
                 .error = "HTTP 403: You have exceeded a secondary Rate Limit.",
                 .kind = "rate limited",
                 .paused_until = after_answer(60)});
  all.push_back({.name = "403 that is not a rate limit",
                 .inject =
                     [](World& w, std::int64_t) {
                       w.github().fail(rule(Kind::status, 403, "Resource not accessible by integration"));
                     },
                 .error = "HTTP 403: Resource not accessible by integration",
                 .for_good = true,
                 .kind = "error"});
  all.push_back({.name = "GraphQL errors without data",
                 .inject =
                     [](World& w, std::int64_t) {
                       FailRule r = rule(Kind::graphql_errors);
                       r.errors = Json::array({{{"message", "Something went wrong while executing your query."}}});
                       w.github().fail(r);
                     },
                 .error = "GraphQL: Something went wrong while executing your query.",
                 .transient = true,
                 .kind = retrying});
  all.push_back({.name = "HTTP 200 with a RATE_LIMITED error: the answer's reset",
                 .inject =
                     [](World& w, std::int64_t now) {
                       FailRule r = rule(Kind::graphql_errors);
                       r.errors = Json::array({{{"type", "RATE_LIMITED"}, {"message", "API rate limit exceeded"}}});
                       r.headers = {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", std::to_string(now + 90)}};
                       w.github().fail(r);
                     },
                 .error = "GraphQL: API rate limit exceeded",
                 .kind = "rate limited",
                 .paused_until = at_reset(90)});
  all.push_back(
      {.name = "GraphQL errors with data: the answered PR is used, the others are kept",
       .inject =
           [](World& w, std::int64_t) {
             FailRule r = rule(Kind::graphql_errors);
             r.contains = "pullRequest(number:";
             r.errors = Json::array({{{"type", "NOT_FOUND"}, {"message", "Could not resolve to a PullRequest"}}});
             r.data = Json{{"p0", {{"pullRequest", pr_node(11, "OPEN", "Renamed")}}}, {"p1", nullptr}};
             w.github().fail(r);
           },
       .refreshed = {"acme__web__11.json"}});
  all.push_back({.name = "gh fails",
                 .inject = [](World& w, std::int64_t) { break_gh(w, "fail"); },
                 .restart = true,
                 .error = "gh auth token failed: gh: not logged in to any hosts (run `gh auth login`)",
                 .for_good = true,
                 .kind = "error"});
  all.push_back({.name = "gh hangs",
                 .inject = [](World& w, std::int64_t) { break_gh(w, "hang"); },
                 .restart = true,
                 .slow = true,
                 .error = "`gh auth token` took longer than 30s",
                 .transient = true,
                 .kind = retrying});
  return all;
}

// One world with a daemon in its real loop (a 2-second interval, discovery
// every poll) and an agent waiting for PR 12 to be merged. The fast lane is
// off: the faults are written for the poll's three-PR request, and a
// one-PR read of the awaited PR would meet them in a shape they do not
// describe.
class Harness {
public:
  Harness() : m_world(scenario(unix_now() + 120)) {
    m_world.write_config("interval = 2\ndiscover_every = 1\nwait_interval = 0\n");
    m_world.env()["FAKE_GH_MODE_FILE"] = (m_world.state().parent_path() / "gh-mode").string();
  }

  World& world() { return m_world; }
  BackgroundProcess& daemon() { return *m_daemon; }
  BackgroundProcess& waiting() { return *m_waiting; }
  Json status() const { return m_world.daemon_json(); }

  // Starts the daemon and, once it has polled, the wait; returns once a
  // poll that began after the wait has given it a record to start from.
  bool start() {
    m_daemon = m_world.start_daemon();
    if (!World::eventually([&] { return truthy(json_at(status(), {"last_poll_ok"})); }, 60)) {
      return false;
    }
    // The wait touches the nudge file once it has watched the PR; it may
    // take a while to start on a busy machine, and a nudge after the fault
    // would end the back-off early. So the fault comes only after a poll
    // that began after the wait's nudge.
    const fs::path nudge = m_world.state() / "nudge";
    const std::optional<double> before = file_mtime(nudge);
    m_waiting = m_world.start({"wait", "acme/web#12", "--until", "merged", "--timeout", "1800"});
    if (!World::eventually([&] { return file_mtime(nudge) != before; }, 60)) {
      return false;
    }
    const auto waited = static_cast<std::int64_t>(file_mtime(nudge).value_or(0)) + 1;
    return World::eventually([&] { return idle_since(waited) && time_at(status(), "last_poll_ok") >= waited; }, 60);
  }

  // The service manager's restart, in two steps so that the records can be
  // read while no daemon runs.
  void stop_daemon() { m_daemon->kill(); }
  void start_again() { m_daemon = m_world.start_daemon(); }

  // No poll runs, the last one began at `since` or later, and it was this
  // daemon's.
  bool idle_since(std::int64_t since) const {
    const Json s = status();
    return json_at(s, {"polling_since"}).is_null() && time_at(s, "last_poll").value_or(0) >= since &&
           time_at(s, "pid") == m_daemon->pid();
  }

  // `vantle watch` with nothing to watch only nudges.
  bool nudge() const { return m_world.vantle({"watch"}).status == 0; }

  std::string events() const {
    const fs::path path = m_world.state() / "events.jsonl";
    return fs::exists(path) ? read_file(path) : std::string();
  }

private:
  World m_world;
  std::unique_ptr<BackgroundProcess> m_daemon;
  std::unique_ptr<BackgroundProcess> m_waiting;
};

std::int64_t fetched_at(const std::string& record) { return Json::parse(record).at("fetched_at").get<std::int64_t>(); }

// The checks below take the status by value: a key the daemon failed to
// write reads as null and fails its check, instead of aborting the run.
void expect_status_file(const FaultCase& c, Json s, std::int64_t fault_start, std::int64_t broken_at) {
  const bool failed = !c.kind.empty();
  if (c.error) {
    const std::string error = json_at(s, {"last_error"}).is_string() ? s["last_error"].get<std::string>() : "";
    EXPECT_EQ(c.prefix ? error.substr(0, c.error->size()) : error, *c.error) << error;
    EXPECT_EQ(s["last_error_transient"], c.transient);
  } else {
    EXPECT_TRUE(s["last_error"].is_null()) << s["last_error"];
  }
  EXPECT_EQ(s["degraded_since"], c.transient ? Json(fault_start) : Json(nullptr));
  if (failed) {
    EXPECT_EQ(s["last_error_at"], fault_start);
  } else {
    EXPECT_EQ(s["last_poll_ok"], fault_start);
    EXPECT_EQ(s["interval"], 2);
  }
  if (c.paused_until) {
    const auto [low, high] = c.paused_until(s, broken_at);
    const std::int64_t until = time_at(s, "rate_limited_until").value_or(0);
    EXPECT_GE(until, low);
    EXPECT_LE(until, high);
    EXPECT_EQ(s["interval"], until - fault_start);
  } else {
    EXPECT_TRUE(s["rate_limited_until"].is_null()) << s["rate_limited_until"];
    if (failed) {
      EXPECT_EQ(s["interval"], 60); // the back-off's floor after an interval of 2
    }
  }
}

void expect_log(const FaultCase& c, const std::string& log, Json s) {
  std::string line;
  if (c.kind.empty() && c.error) {
    line = "1 skipped (GitHub error), rate 4999 left, next in 2s\n";
  } else if (!c.kind.empty()) {
    line = "poll failed (" + c.kind + "): " + (s["last_error"].is_string() ? s["last_error"].get<std::string>() : "");
    if (!c.prefix) {
      line += "; next in " + to_compact(s["interval"]) + "s\n";
    }
  }
  EXPECT_NE(log.find(line), std::string::npos) << "missing '" << line << "' in\n" << log;
}

void expect_status_command(const FaultCase& c, Harness& h, Json s) {
  const RunResult r = h.world().vantle({"status"});
  EXPECT_EQ(r.status, c.for_good ? 4 : 0) << r.out;
  const std::string pid = std::to_string(h.daemon().pid());
  const std::string paused = "daemon: PAUSED by the GitHub rate limit until ";
  const std::string degraded = "daemon: DEGRADED since ";
  if (c.paused_until) {
    EXPECT_NE(r.out.find(paused + clock_utc(time_at(s, "rate_limited_until").value_or(0)) + " (pid " + pid +
                         ", alive). `vantle wait` keeps waiting and resumes by itself."),
              std::string::npos)
        << r.out;
  } else {
    EXPECT_EQ(r.out.find(paused), std::string::npos) << r.out;
  }
  if (c.transient) {
    EXPECT_NE(r.out.find(degraded + clock_utc(time_at(s, "degraded_since").value_or(0)) +
                         ": GitHub keeps failing its requests (5xx or timeouts), and vantle keeps retrying (pid " +
                         pid + ", alive)."),
              std::string::npos)
        << r.out;
  } else {
    EXPECT_EQ(r.out.find(degraded), std::string::npos) << r.out;
  }
  EXPECT_NE(r.out.find((c.for_good ? "\ndaemon: NOT polling pid " : "\ndaemon: healthy pid ") + pid + "  last poll "),
            std::string::npos)
      << r.out;
  if (c.for_good) {
    const RunResult json = h.world().vantle({"status", "--json"});
    EXPECT_EQ(json.status, 4);
    const Json answer = Json::parse(json.out, nullptr, false);
    EXPECT_EQ(json_at(answer, {"daemon"}), "failing") << json.out;
    EXPECT_EQ(json_at(answer, {"message"}),
              "the vantle daemon (pid " + pid + ") is running but failing: " + s["last_error"].get<std::string>())
        << json.out;
  }
  const bool has_error = r.out.find("\nlast error: ") != std::string::npos;
  EXPECT_EQ(has_error, c.error.has_value()) << r.out;
  if (c.error) {
    EXPECT_NE(r.out.find("\nlast error: " + s["last_error"].get<std::string>() + "\n"), std::string::npos) << r.out;
  }
}

// While the fault lasts, nothing that was written goes away or changes.
// `before` holds the records as the stopped daemon left them, when it was
// restarted (its last poll may share a second with the new one's first).
void expect_records_kept(const FaultCase& c, const std::map<std::string, std::string>& at_fault,
                         const std::map<std::string, std::string>& later, std::int64_t fault_start,
                         const std::optional<std::map<std::string, std::string>>& before) {
  EXPECT_EQ(at_fault.size(), 3u);
  EXPECT_EQ(later.size(), 3u);
  if (before) {
    EXPECT_EQ(at_fault, *before) << "the failing poll rewrote records";
  }
  for (const auto& [file, text] : at_fault) {
    if (c.refreshed.contains(file)) {
      EXPECT_GE(fetched_at(text), fault_start) << file;
      continue;
    }
    if (!before) {
      EXPECT_LT(fetched_at(text), fault_start) << file << " was written by the failing poll";
    }
    const auto it = later.find(file);
    EXPECT_TRUE(it != later.end() && it->second == text) << file << " changed while GitHub was failing";
  }
}

void run_case(const FaultCase& c) {
  SCOPED_TRACE(c.name);
  const auto began = std::chrono::steady_clock::now();
  Harness h;
  ASSERT_TRUE(h.start()) << "the daemon never polled after the wait began";
  const std::string events = h.events();
  std::int64_t broken_at = unix_now();
  std::optional<std::map<std::string, std::string>> before;
  if (c.restart) {
    h.stop_daemon();
    // The restarted daemon keeps the stopped one's `last_poll` until it has
    // polled; the break begins in a later second, so that only the new
    // daemon's poll can count as meeting it.
    const std::int64_t stopped_poll = time_at(h.status(), "last_poll").value_or(0);
    while (unix_now() <= stopped_poll) {
      std::this_thread::sleep_for(100ms);
    }
    broken_at = unix_now();
    before = records(h.world());
    c.inject(h.world(), broken_at);
    h.start_again();
  } else {
    c.inject(h.world(), broken_at);
  }
  // A poll that began in the second of the break may have begun before it;
  // a restarted daemon polls only after it.
  const std::int64_t after = c.restart ? broken_at : broken_at + 1;
  if (c.slow) {
    // The stuck poll counts as a poll in progress.
    ASSERT_TRUE(World::eventually([&] { return time_at(h.status(), "polling_since") >= after; }, 30));
    std::this_thread::sleep_for(2s);
    const RunResult r = h.world().vantle({"status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("daemon: healthy pid " + std::to_string(h.daemon().pid())), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  polling now ("), std::string::npos) << r.out;
  }
  ASSERT_TRUE(World::eventually([&] { return h.idle_since(after); }, 60))
      << "no poll met the fault: " << h.status().dump() << "\n"
      << h.daemon().out() << h.daemon().err();
  const Json s = h.status();
  const std::int64_t fault_start = s["last_poll"].get<std::int64_t>();
  EXPECT_TRUE(h.daemon().running());
  expect_status_file(c, s, fault_start, broken_at);
  expect_log(c, h.daemon().out(), s);
  expect_status_command(c, h, s);
  const auto at_fault = records(h.world());

  // The fault lasts until a nudge would be served at once.
  while (unix_now() < fault_start + 16) {
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(h.daemon().running());
  if (c.for_good) {
    // The wait said why at once instead of waiting on data that no longer
    // changes.
    EXPECT_EQ(h.waiting().wait(30), 4);
    EXPECT_EQ(h.waiting().err(), "vantle daemon stopped polling while waiting: the vantle daemon (pid " +
                                     std::to_string(h.daemon().pid()) + ") is running but failing: " + *c.error + "\n");
  } else {
    EXPECT_TRUE(h.waiting().running()) << h.waiting().out() << h.waiting().err();
  }
  expect_records_kept(c, at_fault, records(h.world()), fault_start, before);
  EXPECT_EQ(h.events(), events) << "events were written while GitHub was failing";
  if (!c.kind.empty()) {
    EXPECT_EQ(h.status()["last_poll"], fault_start) << "a poll ran before its back-off ended";
  } else {
    // The faulty polls went on every two seconds.
    EXPECT_GT(h.status()["last_poll"].get<std::int64_t>(), fault_start + 4);
    EXPECT_EQ(h.status()["degraded_since"], c.transient ? Json(fault_start) : Json(nullptr));
  }

  // GitHub answers well again: one nudge and the daemon is back.
  h.world().github().clear_failures();
  break_gh(h.world(), "token");
  const std::int64_t healed = unix_now() + 1;
  EXPECT_TRUE(h.nudge());
  ASSERT_TRUE(World::eventually(
      [&] {
        const Json now = h.status();
        return h.idle_since(healed) && now["last_error"].is_null() && time_at(now, "last_poll_ok") >= healed;
      },
      60))
      << "the daemon did not recover: " << h.status().dump();
  const Json healthy = h.status();
  EXPECT_TRUE(healthy["degraded_since"].is_null());
  EXPECT_TRUE(healthy["rate_limited_until"].is_null());
  EXPECT_TRUE(healthy["last_error_transient"].is_null());
  EXPECT_EQ(healthy["interval"], 2);
  for (const auto& [file, text] : records(h.world())) {
    EXPECT_GE(fetched_at(text), healed) << file;
  }

  h.world().github().update_scenario([](Json& sc) { sc["prs"]["acme/web#12"] = pr_node(12, "MERGED"); });
  if (c.for_good) {
    // Its wait ended; a new one is answered by the recovered daemon.
    const RunResult again = h.world().vantle({"wait", "acme/web#12", "--until", "merged", "--timeout", "60"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "merged: acme/web#12 MERGED checks=SUCCESS review=none merge=CLEAN head=5e1f0a3b7c\n");
    EXPECT_EQ(again.err, "");
  } else {
    EXPECT_EQ(h.waiting().wait(60), 0) << h.waiting().err();
    EXPECT_EQ(h.waiting().out(), "merged: acme/web#12 MERGED checks=SUCCESS review=none merge=CLEAN head=5e1f0a3b7c\n");
    EXPECT_EQ(h.waiting().err(), "");
  }
  EXPECT_TRUE(h.daemon().running());
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("[ fault    ] %-70s %5.1f s\n", c.name.c_str(), seconds);
}

// VANTLE_FAULT_CASE: a part of a case name, to run that case alone.
TEST(FaultMatrix, TheDaemonKeepsWorkingLosesNothingAndRecovers) {
  run_side_by_side(cases(), "VANTLE_FAULT_CASE", &run_case);
}

} // namespace
} // namespace vantle::test
