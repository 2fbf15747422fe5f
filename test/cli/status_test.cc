#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/commands.h"
#include "store/json_file.h"
#include "store/paths.h"
#include "store/watch_list.h"
#include "support/daemon_status.h"
#include "support/fakes.h"
#include "support/temp.h"

namespace vantle {
namespace {

class Status : public ::testing::Test {
protected:
  Status() { ::tzset(); }

  int status(const Json& daemon) {
    EXPECT_TRUE(write_json_atomic(daemon_status_path(), daemon));
    return run();
  }
  int run(bool json = false, const Config& config = Config{}) {
    fake.out.clear();
    Result<int, std::string> r = cmd_status(json, config, fake.io);
    EXPECT_TRUE(r);
    return r ? *r : -1;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(fake.out.text());
    for (std::string line; std::getline(in, line);) {
      out.push_back(line);
    }
    return out;
  }
  Json healthy() const {
    return {{"pid", static_cast<std::int64_t>(::getpid())},
            {"started", now - 600},
            {"last_poll", now - 30},
            {"last_poll_ok", now - 30},
            {"last_poll_done", now - 28},
            {"poll_seconds", 2},
            {"polling_since", nullptr},
            {"interval", 60},
            {"tracked", 12},
            {"tracked_commits", 1},
            {"skipped", 0},
            {"last_error", nullptr},
            {"rate", {{"cost", 1}, {"remaining", 4990}, {"resetAt", "2023-11-14T23:00:00Z"}}}};
  }

  test::TestHome home;
  test::ScopedEnv tz{"TZ", "UTC"};
  test::FakeIo fake;
  const std::int64_t now = 1'700'000'000; // 22:13:20 UTC
  std::string header = "vantle 0.2.1  home " + home.state().string();

  void SetUp() override { fake.clock.set(static_cast<double>(now)); }
};

// The fast lane's line follows the counts; a daemon that does not say has
// none.
TEST_F(Status, FastLaneLine) {
  const struct {
    const char* name;
    Json lane;
    std::optional<std::string> line;
  } cases[] = {
      {"absent", nullptr, std::nullopt},
      {"three items",
       {{"items", 3}, {"interval", 10}, {"requests_last_hour", 214}, {"last_read", now - 4}, {"last_error", nullptr}},
       "fast lane: 3 awaited items every 10s, 214 requests in the last hour"},
      {"one item, slowed by the budget",
       {{"items", 1}, {"interval", 180}, {"requests_last_hour", 7}, {"last_read", now}, {"last_error", nullptr}},
       "fast lane: 1 awaited item every 180s, 7 requests in the last hour"},
      {"failing",
       {{"items", 2}, {"interval", 10}, {"requests_last_hour", 5}, {"last_error", "GitHub answered 502"}},
       "fast lane: 2 awaited items every 10s, 5 requests in the last hour; last read failed: GitHub answered 502"},
      {"off", {{"items", 0}, {"interval", 0}, {"requests_last_hour", 0}}, "fast lane: off (wait_interval is 0)"},
      {"with its budget and change checks",
       {{"items", 2},
        {"interval", 10},
        {"requests_last_hour", 12},
        {"budget_percent", 20},
        {"check_interval", 2},
        {"checks_last_minute", 180},
        {"free_last_minute", 174}},
       "fast lane: 2 awaited items every 10s, 12 requests in the last hour (at most 20% of the hour's points); "
       "change checks every 2s: 180 in the last minute, 174 free"},
      {"change checks off",
       {{"items", 1}, {"interval", 10}, {"requests_last_hour", 3}, {"budget_percent", 20}, {"check_interval", 0}},
       "fast lane: 1 awaited item every 10s, 3 requests in the last hour (at most 20% of the hour's points); "
       "change checks off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json daemon = healthy();
    if (!c.lane.is_null()) {
      daemon["fast_lane"] = c.lane;
    }
    EXPECT_EQ(status(daemon), 0);
    const std::vector<std::string> shown = lines();
    ASSERT_FALSE(shown.empty());
    if (c.line) {
      EXPECT_EQ(shown.back(), *c.line);
    } else {
      EXPECT_EQ(shown.back().rfind("watches: ", 0), 0u) << shown.back();
    }
    EXPECT_EQ(run(true), 0);
    EXPECT_EQ(Json::parse(fake.out.text())["fast_lane"], c.lane);
  }
}

TEST_F(Status, FreshStateDirectory) {
  EXPECT_EQ(run(), 4);
  EXPECT_EQ(fake.out.text(), header + "\ndaemon: never ran\n");
  EXPECT_EQ(status(Json::object()), 4);
  EXPECT_EQ(lines().size(), 2u);
  test::write_file(daemon_status_path(), "[1]");
  EXPECT_EQ(run(), 4);
  EXPECT_EQ(lines().at(1), "daemon: never ran");
}

TEST_F(Status, Healthy) {
  ASSERT_TRUE(watch_pr(PrRef{"a", "b", 1}, "cli", now));
  ASSERT_TRUE(watch_pr(PrRef{"a", "b", 2}, "cli", now));
  test::write_file(home.state() / "prs/a__b__1.json", "{}");
  EXPECT_EQ(status(healthy()), 0);
  EXPECT_EQ(lines(),
            (std::vector<std::string>{
                header,
                "daemon: healthy pid " + std::to_string(::getpid()) +
                    "  last poll 30s ago  interval 60s  tracked 12  last poll took 2s  github budget 4990 left "
                    "(reset 2023-11-14T23:00:00Z)",
                "watches: 2  PR files: 1  commits watched: 0"}));
}

TEST_F(Status, BudgetUnknownAndPollInProgress) {
  Json d = healthy();
  d["rate"] = nullptr;
  d["polling_since"] = now - 12;
  d["poll_seconds"] = 0;
  d["last_error"] = "GitHub failed to return 2 PRs/commits; their previous state is kept";
  d["skipped"] = 2;
  EXPECT_EQ(status(d), 0);
  EXPECT_NE(lines().at(1).find("tracked 12  polling now (12s)  github budget ? left (reset ?)"), std::string::npos)
      << lines().at(1);
  EXPECT_EQ(lines().at(2), "last error: GitHub failed to return 2 PRs/commits; their previous state is kept");
  EXPECT_EQ(lines().at(3), "last poll skipped 2 PRs/commits GitHub could not return; their previous state is kept");
  d["rate"] = Json{{"cost", 1}};
  EXPECT_EQ(status(d), 0);
  EXPECT_NE(lines().at(1).find("github budget ? left (reset ?)"), std::string::npos);
}

TEST_F(Status, PausedAndDegraded) {
  Json d = healthy();
  d["last_poll_ok"] = now - 4000;
  d["last_poll_done"] = now - 4000;
  d["rate_limited_until"] = now + 600; // 22:23
  d["degraded_since"] = now - 300;     // 22:08
  d["last_error_transient"] = true;
  d["last_error"] = "HTTP 502: bad gateway";
  EXPECT_EQ(status(d), 0);
  const std::string pid = std::to_string(::getpid());
  ASSERT_EQ(lines().size(), 6u);
  EXPECT_EQ(lines()[1], "daemon: PAUSED by the GitHub rate limit until 22:23 (pid " + pid +
                            ", alive). `vantle wait` keeps waiting and resumes by itself. Do not poll GitHub by hand "
                            "meanwhile: your calls hit the same exhausted limit.");
  EXPECT_EQ(lines()[2], "daemon: DEGRADED since 22:08: GitHub keeps failing its requests (5xx or timeouts), and vantle "
                        "keeps retrying (pid " +
                            pid +
                            ", alive). `vantle wait` keeps waiting on the last good state. Do "
                            "not poll GitHub by hand meanwhile: it is failing for you too.");
  EXPECT_EQ(lines()[3].rfind("daemon: healthy pid", 0), 0u);
  EXPECT_EQ(lines()[4], "last error: HTTP 502: bad gateway");
}

// A pause for GitHub's secondary rate limit says so in a line of its own,
// and `--json` names the kind of the pause while it lasts; a pause of the
// hourly budget, or one long over, has no such line.
TEST_F(Status, SecondaryRateLimitPause) {
  const std::string line = "daemon: the pause is GitHub's secondary rate limit (too many requests in a short time, not "
                           "the hourly budget); each one in a row doubles the next pause, up to 15 minutes";
  const struct {
    Json kind;
    std::int64_t until;
    bool told;
    Json json_kind;
  } cases[] = {
      {"secondary", now + 240, true, "secondary"},
      {"primary", now + 240, false, "primary"},
      {nullptr, now + 240, false, nullptr},
      {"secondary", now - 600, false, nullptr}, // the pause is over
  };
  for (const auto& c : cases) {
    Json d = healthy();
    d["rate_limited_until"] = c.until;
    d["rate_limit_kind"] = c.kind;
    EXPECT_EQ(status(d), 0);
    const std::vector<std::string> got = lines();
    EXPECT_EQ(std::find(got.begin(), got.end(), line) != got.end(), c.told) << c.kind << " " << fake.out.text();
    if (c.told) {
      EXPECT_EQ(got.at(1).rfind("daemon: PAUSED by the GitHub rate limit until 22:17 (pid ", 0), 0u) << got.at(1);
      EXPECT_EQ(got.at(2), line);
    }
    run(true);
    EXPECT_EQ(Json::parse(fake.out.text())["rate_limit_kind"], c.json_kind) << fake.out.text();
  }
}

// A discovery search that matched more PRs than GitHub lists says so, with
// the numbers as people read them; one that found everything says nothing.
TEST_F(Status, DiscoveryCutAtItsCap) {
  const struct {
    Json found;
    Json total;
    std::optional<std::string> line;
  } cases[] = {
      {1000, 10000, "discovery: 1,000 of 10,000 PRs found; narrow `search`"},
      {999, 1234567, "discovery: 999 of 1,234,567 PRs found; narrow `search`"},
      {1000, 1000, std::nullopt},
      {12, 3, std::nullopt},
      {1000, nullptr, std::nullopt},
      {"1000", 10000, std::nullopt},
      {1000.5, 10000, std::nullopt},
  };
  for (const auto& c : cases) {
    Json d = healthy();
    d["discovery_found"] = c.found;
    d["discovery_total"] = c.total;
    EXPECT_EQ(status(d), 0);
    const std::vector<std::string> got = lines();
    const auto at =
        std::find_if(got.begin(), got.end(), [](const std::string& l) { return l.starts_with("discovery"); });
    EXPECT_EQ(at == got.end() ? std::nullopt : std::optional<std::string>(*at), c.line) << fake.out.text();
    run(true);
    const Json json = Json::parse(fake.out.text());
    EXPECT_EQ(json["discovery_found"], c.found);
    EXPECT_EQ(json["discovery_total"], c.total);
  }
}

// The daemon's word on a server it cannot poll well (an Enterprise Server
// too old) shows in the text, escaped, and as it is in `--json`.
TEST_F(Status, ServerWarning) {
  const std::string warning = "GitHub Enterprise Server 3.8 is older than vantle supports (3.9)";
  for (const Json& value : {Json(warning), Json(warning + "\x1b[2J"), Json(nullptr), Json("")}) {
    Json d = healthy();
    d["server_warning"] = value;
    EXPECT_EQ(status(d), 0);
    const std::vector<std::string> got = lines();
    const auto at =
        std::find_if(got.begin(), got.end(), [](const std::string& l) { return l.starts_with("server: "); });
    if (value.is_string() && !value.get<std::string>().empty()) {
      ASSERT_NE(at, got.end()) << fake.out.text();
      EXPECT_EQ(*at, "server: " + (value == Json(warning) ? warning : warning + "\\x1b[2J"));
    } else {
      EXPECT_EQ(at, got.end()) << fake.out.text();
    }
    run(true);
    EXPECT_EQ(Json::parse(fake.out.text())["server_warning"], value);
  }
}

// An Enterprise Server polled beside github.com has its own warning and
// discovery count, on lines of its own.
TEST_F(Status, AnotherHostsServerWarningAndDiscovery) {
  Json d = healthy();
  Json ghe = healthy();
  ghe.erase("pid");
  ghe.erase("started");
  ghe["server_warning"] = "GitHub Enterprise Server 3.8 is older than vantle supports (3.9)";
  ghe["discovery_found"] = 1000;
  ghe["discovery_total"] = 2500;
  d["hosts"]["ghe.example.com"] = ghe;
  EXPECT_EQ(status(d), 0);
  const std::vector<std::string> got = lines();
  EXPECT_NE(std::find(got.begin(), got.end(),
                      "host ghe.example.com: server: GitHub Enterprise Server 3.8 is older than vantle supports (3.9)"),
            got.end())
      << fake.out.text();
  EXPECT_NE(
      std::find(got.begin(), got.end(), "host ghe.example.com: discovery: 1,000 of 2,500 PRs found; narrow `search`"),
      got.end())
      << fake.out.text();
  run(true);
  const Json json = Json::parse(fake.out.text());
  EXPECT_EQ(json["hosts"]["ghe.example.com"]["server_warning"], ghe["server_warning"]);
  EXPECT_EQ(json["hosts"]["ghe.example.com"]["discovery_total"], 2500);
  EXPECT_TRUE(json["server_warning"].is_null());
}

TEST_F(Status, DaemonKilledAnHourAgo) {
  pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  int st = 0;
  ::waitpid(child, &st, 0);
  Json d = healthy();
  d["pid"] = child;
  d["last_poll"] = now - 3600;
  d["last_poll_ok"] = now - 3600;
  d["last_poll_done"] = now - 3600;
  d["rate_limited_until"] = now + 60;
  d["degraded_since"] = now - 4000;
  d["last_error_transient"] = true;
  d["interval"] = true;
  EXPECT_EQ(status(d), 4);
  ASSERT_EQ(lines().size(), 4u);
  EXPECT_EQ(lines()[1], "daemon: NOT polling pid " + std::to_string(child) +
                            "  last poll 3600s ago  interval Trues  tracked 12  last poll took 2s  github budget 4990 "
                            "left (reset 2023-11-14T23:00:00Z)");
  EXPECT_EQ(lines()[2], "daemon: not running (pid " + std::to_string(child) +
                            " exited): start it with `vantle start`, or run it as a service with `vantle "
                            "install-systemd` (Linux) or `vantle install-launchd` (macOS)");
}

// The last error is the cause only while the process lives; once it is
// gone, the process is, and the error is history.
TEST_F(Status, TheLastErrorOfADeadProcessIsNoCause) {
  const std::string error = "gh auth token failed: gh: not logged in to any hosts (run `gh auth login`)";
  Json failing = healthy();
  failing["last_poll_ok"] = now - 3600;
  failing["last_poll_done"] = now - 3600;
  failing["last_error"] = error;
  const std::int64_t dead = test::dead_pid();
  const struct {
    const char* name;
    Json pid;
    std::vector<std::string> after_main;
  } cases[] = {
      {"alive", ::getpid(), {"last error: " + error}},
      {"exited",
       dead,
       {"daemon: not running (pid " + std::to_string(dead) +
            " exited): start it with `vantle start`, or run it as a service with `vantle install-systemd` (Linux) or "
            "`vantle install-launchd` (macOS)",
        "last error before it exited: " + error}},
  };
  for (const auto& c : cases) {
    Json d = failing;
    d["pid"] = c.pid;
    EXPECT_EQ(status(d), 4) << c.name;
    const std::vector<std::string> shown = lines();
    ASSERT_GE(shown.size(), 2 + c.after_main.size()) << c.name;
    EXPECT_EQ(std::vector<std::string>(shown.begin() + 2, shown.begin() + 2 + c.after_main.size()), c.after_main)
        << c.name;
    EXPECT_EQ(shown[2 + c.after_main.size()].rfind("watches: ", 0), 0u) << c.name;
  }
}

// Missing values show as None, a count not known yet as "?".
TEST_F(Status, MissingValuesShowAsNone) {
  EXPECT_EQ(status(Json{{"pid", "x"}}), 4);
  EXPECT_EQ(lines().at(1), "daemon: NOT polling pid x  last poll 1700000000s ago  interval Nones  tracked ?  github "
                           "budget ? left (reset ?)");
  EXPECT_EQ(status(Json{{"pid", "x"}, {"tracked", nullptr}}), 4);
  EXPECT_NE(lines().at(1).find("  tracked ?  "), std::string::npos) << lines().at(1);
}

// `status --json`: one compact line for agents, the same verdict and exit
// status as the text.
// The configuration's warnings follow the first line, one line each, in the
// text; in the JSON they are a list, empty when there are none.
TEST_F(Status, ConfigWarnings) {
  Config config;
  config.warnings = {"config: unknown key 'intervall' (did you mean 'interval'?)",
                     "config: 'search' must be a string, not a whole number (the default is used)"};
  for (const std::optional<Json>& daemon : {std::optional<Json>(), std::optional<Json>(healthy())}) {
    std::filesystem::remove(daemon_status_path());
    if (daemon) {
      ASSERT_TRUE(write_json_atomic(daemon_status_path(), *daemon));
    }
    const int expected = daemon ? 0 : 4;
    EXPECT_EQ(run(false, config), expected);
    const std::vector<std::string> text = lines();
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(text.begin(), text.begin() + 3),
              (std::vector<std::string>{header, config.warnings[0], config.warnings[1]}));
    EXPECT_EQ(text[3].rfind("daemon: ", 0), 0u) << text[3];

    EXPECT_EQ(run(true, config), expected);
    EXPECT_EQ(Json::parse(fake.out.text())["config_warnings"], Json(config.warnings));
    EXPECT_EQ(run(true), expected);
    EXPECT_EQ(Json::parse(fake.out.text())["config_warnings"], Json::array());
  }
}

TEST_F(Status, JsonForAgents) {
  ASSERT_TRUE(watch_pr(PrRef{"a", "b", 1}, "cli", now));
  test::write_file(home.state() / "prs/a__b__1.json", "{}");
  const std::string me = std::to_string(::getpid());
  const std::string refused = "GitHub refused the token (HTTP 401): run `gh auth login` (or `gh auth refresh`)";
  const std::string not_polling = "vantle daemon is not polling (see `vantle status`); start it with `vantle "
                                  "install-launchd` (macOS) or `vantle install-systemd` (Linux)";
  Json failing = healthy();
  failing["last_poll_ok"] = now - 3600;
  failing["last_poll_done"] = now - 3600;
  failing["last_error"] = refused;
  failing["last_error_at"] = now - 30;
  failing["last_error_transient"] = false;
  Json dead = healthy();
  dead["pid"] = test::dead_pid();
  Json polling = healthy();
  polling["polling_since"] = now - 12;
  Json paused = failing;
  paused["rate_limited_until"] = now + 600;
  const struct {
    const char* world;
    std::optional<Json> daemon;
    int status;
    Json expected; // members that must hold these values
  } cases[] = {
      {"never ran",
       std::nullopt,
       4,
       {{"daemon", "never ran"},
        {"healthy", false},
        {"alive", false},
        {"pid", nullptr},
        {"message", not_polling},
        {"last_poll", nullptr},
        {"last_poll_outcome", nullptr},
        {"tracked", nullptr}}},
      {"healthy",
       healthy(),
       0,
       {{"daemon", "healthy"},
        {"healthy", true},
        {"alive", true},
        {"pid", ::getpid()},
        {"message", nullptr},
        {"last_poll", now - 30},
        {"last_poll_age", 30},
        {"last_poll_outcome", "ok"},
        {"interval", 60},
        {"tracked", 12},
        {"tracked_commits", 1},
        {"rate", healthy()["rate"]},
        {"watches", 1},
        {"pr_files", 1},
        {"commits_watched", 0},
        {"polling_since", nullptr},
        {"paused_until", nullptr},
        {"degraded_since", nullptr}}},
      {"polling", polling, 0, {{"daemon", "healthy"}, {"polling_since", now - 12}}},
      {"failing",
       failing,
       4,
       {{"daemon", "failing"},
        {"healthy", false},
        {"alive", true},
        {"message", "the vantle daemon (pid " + me + ") is running but failing: " + refused},
        {"last_poll_outcome", "failed"},
        {"last_error", refused},
        {"last_error_at", now - 30},
        {"last_error_transient", false}}},
      {"paused", paused, 0, {{"daemon", "healthy"}, {"paused_until", now + 600}, {"message", nullptr}}},
      {"killed", dead, 4, {{"daemon", "not running"}, {"alive", false}, {"message", not_polling}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.world);
    std::filesystem::remove(daemon_status_path());
    if (c.daemon) {
      ASSERT_TRUE(write_json_atomic(daemon_status_path(), *c.daemon));
    }
    EXPECT_EQ(run(true), c.status);
    const std::string text = fake.out.text();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), text.size() - 1); // one line
    const Json out = Json::parse(text);
    EXPECT_EQ(to_compact(out) + "\n", text); // compact, keys in ascending order
    for (const char* time : {"polling_since", "paused_until", "degraded_since", "last_poll", "last_poll_age"}) {
      EXPECT_TRUE(out[time].is_null() || out[time].is_number_integer()) << time << ": " << out[time];
    }
    for (const auto& [key, value] : c.expected.items()) {
      EXPECT_EQ(out[key], value) << key;
    }
    EXPECT_EQ(out["home"], home.state().string());
    EXPECT_EQ(out["version"], "0.2.1");
    EXPECT_EQ(run(false), c.status); // the text says the same
  }
}

} // namespace
} // namespace vantle
