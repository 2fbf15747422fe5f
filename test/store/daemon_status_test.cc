#include "store/daemon_status.h"

#include <gtest/gtest.h>

#include "store/json_file.h"
#include "store/paths.h"
#include "support/temp.h"

namespace vantle {
namespace {

// daemon.json as the daemon writes it: pretty, two spaces, keys in
// ascending order, no final newline.
std::string pretty(const Json& value) { return to_pretty(value); }

// Reads the text as the commands do and writes it back as the daemon does.
std::string round_trip(const std::string& text) {
  test::write_file(daemon_status_path(), text);
  EXPECT_TRUE(write_daemon_status_file(read_daemon_status_file()));
  return test::read_file(daemon_status_path());
}

const Json k_lane = {
    {"interval", 10}, {"items", 2}, {"last_error", nullptr}, {"last_read", 1'700'000'100}, {"requests_last_hour", 14}};

// A status of every state a daemon leaves behind comes back byte for byte.
TEST(DaemonStatusFile, ReadAndWrittenBackUnchanged) {
  test::TestHome home;
  const struct {
    const char* name;
    Json file;
  } cases[] = {
      {"just started", {{"pid", 4242}, {"started", 1'700'000'000}}},
      {"an older version's: whole rateLimit, no fast lane, no hosts",
       {{"pid", 4242},
        {"started", 1'700'000'000},
        {"last_poll", 1'700'000'060},
        {"last_poll_ok", 1'700'000'060},
        {"poll_seconds", 3},
        {"interval", 60},
        {"tracked", 12},
        {"skipped", 0},
        {"rate", {{"cost", 1}, {"limit", 5000}, {"remaining", 4990}, {"resetAt", "2023-11-14T23:00:00Z"}}},
        {"last_error", nullptr}}},
      {"after a good poll",
       {{"pid", 4242},
        {"started", 1'700'000'000},
        {"polling_since", nullptr},
        {"last_poll", 1'700'000'060},
        {"last_poll_ok", 1'700'000'060},
        {"last_poll_done", 1'700'000'062},
        {"poll_seconds", 2},
        {"interval", 60},
        {"tracked", 12},
        {"tracked_commits", 3},
        {"skipped", 0},
        {"rate", {{"cost", 1}, {"remaining", 4990}, {"resetAt", "2023-11-14T23:00:00Z"}}},
        {"rate_limited_until", nullptr},
        {"degraded_since", nullptr},
        {"last_error", nullptr},
        {"last_error_transient", nullptr},
        {"fast_lane", k_lane}}},
      {"paused by the rate limit after a crash",
       {{"pid", 4242},
        {"started", 1'700'000'000},
        {"last_poll", 1'700'000'060},
        {"interval", 610},
        {"rate_limited_until", 1'700'000'670},
        {"degraded_since", nullptr},
        {"last_error", "API rate limit exceeded"},
        {"last_error_at", 1'700'000'060},
        {"last_error_transient", false},
        {"rate", nullptr}}},
      {"several hosts",
       {{"pid", 4242},
        {"started", 1'700'000'000},
        {"interval", 60},
        {"fast_lane", k_lane},
        {"hosts",
         {{"ghe.example.com",
           {{"interval", 600},
            {"last_error", "HTTP 401"},
            {"last_error_transient", false},
            {"fast_lane", {{"interval", 0}, {"items", 0}, {"requests_last_hour", 0}}}}},
          {"a.example.com", Json::object()}}}}},
      {"one host of several, not polled yet", {{"pid", 4242}, {"started", 1'700'000'000}, {"hosts", Json::object()}}},
      {"members this version does not know",
       {{"pid", 4242},
        {"zz_later", {{"a", 1}}},
        {"aa_earlier", Json::array({1, 2})},
        {"fast_lane", {{"interval", 10}, {"paused", true}}},
        {"hosts", {{"ghe.example.com", {{"interval", 600}, {"token_age", 12}}}}}}},
      {"values of another type than written",
       {{"pid", "x"},
        {"started", 1'700'000'000.75},
        {"interval", true},
        {"last_poll_ok", "recent"},
        {"last_error", 42},
        {"last_error_transient", "yes"},
        {"degraded_since", Json::array()},
        {"tracked", 18446744073709551615ULL},
        {"fast_lane", 5},
        {"hosts", "none"}}},
      {"nothing", Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = pretty(c.file);
    EXPECT_EQ(round_trip(text), text);
    EXPECT_EQ(daemon_status_json(parse_daemon_status(c.file)), c.file);
  }
}

// What the file says, as the record reads it: left out, null, a value; a
// value of another type means nothing (a flag its truthiness).
TEST(DaemonStatusFile, ReadsEachMember) {
  const DaemonStatus status = parse_daemon_status(Json{{"pid", 4242},
                                                       {"started", 1.5},
                                                       {"polling_since", nullptr},
                                                       {"interval", "60"},
                                                       {"last_error", "HTTP 502"},
                                                       {"last_error_transient", "yes"},
                                                       {"rate", {{"remaining", 7}}},
                                                       {"fast_lane", k_lane},
                                                       {"hosts", {{"ghe", {{"interval", 600}}}, {"bad", 3}}}});
  EXPECT_EQ(status.pid->integer(), 4242);
  EXPECT_EQ(status.started->value(), 1.5);
  EXPECT_EQ(status.started->integer(), std::nullopt);
  EXPECT_TRUE(status.polling_since.present());
  EXPECT_FALSE(status.polling_since.has_value());
  EXPECT_FALSE(status.last_poll.present());
  EXPECT_TRUE(status.interval.present());
  EXPECT_FALSE(status.interval.has_value());
  EXPECT_EQ(member_json(status.interval), "60");
  EXPECT_EQ(*status.last_error, "HTTP 502");
  EXPECT_EQ(status.last_error_transient.value(), true);
  EXPECT_EQ(member_json(status.last_error_transient), "yes");
  EXPECT_EQ(member_json(status.rate), (Json{{"remaining", 7}}));
  ASSERT_TRUE(status.fast_lane);
  EXPECT_EQ(status.fast_lane->items->integer(), 2);
  EXPECT_TRUE(status.fast_lane->last_error.present());
  EXPECT_FALSE(status.fast_lane->last_error.has_value());
  EXPECT_TRUE(status.others.empty());
  // Only objects are a host's status.
  ASSERT_TRUE(status.hosts);
  ASSERT_EQ(status.hosts->size(), 1u);
  EXPECT_EQ(status.hosts->at("ghe").interval->integer(), 600);
  EXPECT_EQ(daemon_status_json(status)["hosts"], (Json{{"ghe", {{"interval", 600}}}}));

  for (const Json& none : {Json(), Json::array({1}), Json("text"), Json::object()}) {
    EXPECT_TRUE(parse_daemon_status(none).empty()) << none.dump();
  }
  EXPECT_FALSE(parse_daemon_status(Json{{"later", 1}}).empty());
  EXPECT_FALSE(parse_daemon_status(Json{{"interval", nullptr}}).empty());
}

// Members the daemon sets are written as it sets them: a null stays a
// member, one never set is left out, and a new value replaces one of
// another type.
TEST(DaemonStatusFile, WritesWhatTheDaemonSets) {
  DaemonStatus status = parse_daemon_status(Json{{"interval", "60"}, {"later", 1}});
  status.interval = 120;
  status.polling_since = nullptr;
  status.tracked = std::uint64_t{3};
  status.last_error = std::optional<std::string>();
  status.last_error_transient = false;
  FastLaneStatus lane;
  lane.interval = 10;
  lane.last_read = std::optional<StatusNumber>();
  status.fast_lane = lane;
  EXPECT_EQ(to_pretty(daemon_status_json(status)),
            to_pretty(Json{{"fast_lane", {{"interval", 10}, {"last_read", nullptr}}},
                           {"interval", 120},
                           {"last_error", nullptr},
                           {"last_error_transient", false},
                           {"later", 1},
                           {"polling_since", nullptr},
                           {"tracked", 3}}));
}

// Another host's own status carries the process's pid and start.
TEST(DaemonStatusFile, HostStatus) {
  const DaemonStatus daemon = parse_daemon_status(
      Json{{"pid", 4242}, {"started", 7}, {"interval", 60}, {"hosts", {{"ghe", {{"interval", 600}}}}}});
  EXPECT_EQ(daemon_status_json(host_status(daemon, "github.com", true)), daemon_status_json(daemon));
  EXPECT_EQ(daemon_status_json(host_status(daemon, "ghe", false)),
            (Json{{"interval", 600}, {"pid", 4242}, {"started", 7}}));
  EXPECT_EQ(daemon_status_json(host_status(daemon, "other", false)), (Json{{"pid", 4242}, {"started", 7}}));
  EXPECT_EQ(daemon_status_json(host_status(parse_daemon_status(Json{{"interval", 60}}), "ghe", false)), Json::object());
}

} // namespace
} // namespace vantle
