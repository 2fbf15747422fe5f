// The daemon's status file, daemon.json: every member it holds, read and
// written in one place.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/json.h"
#include "util/result.h"

namespace vantle {

// A number of daemon.json. The daemon writes whole numbers; a file may hold
// a fraction (or an integer past 2^63), which is kept as read, so that it is
// written back the same and judged by its value.
class StatusNumber {
public:
  template <std::integral I>
  requires(!std::same_as<I, bool>) StatusNumber(I value) : m_json(value) {}
  StatusNumber(double value) : m_json(value) {}

  // The value when it is a JSON number; nothing otherwise.
  static std::optional<StatusNumber> of(const Json& value);

  const Json& json() const { return m_json; }
  double value() const { return m_json.get<double>(); }
  // The value when it is an integer (json_int64); nothing for a fraction.
  std::optional<std::int64_t> integer() const { return json_int64(m_json); }

  // Equal values compare equal whatever their form (5 and 5.0).
  bool operator==(const StatusNumber& other) const { return m_json == other.m_json; }

private:
  StatusNumber() = default;

  Json m_json;
};

// A member of daemon.json: left out, written as null, or holding a value.
// The file tells the three apart, and so does the record, so that a file
// read and written back keeps its form. A member whose value has a type the
// record does not read (a text where a number belongs) keeps that value as
// read: it is written back and shown as it was, and means nothing (or, for a
// flag, its truthiness) to the daemon and the health tests.
template <class T> class Member {
public:
  Member() = default; // left out
  Member(std::nullptr_t) : m_present(true) {}
  Member(T value) : m_present(true), m_value(std::move(value)) {}
  Member(std::optional<T> value) : m_present(true), m_value(std::move(value)) {}
  template <class U>
  requires(std::constructible_from<T, U&&> && !std::same_as<std::remove_cvref_t<U>, std::nullptr_t> &&
           !std::same_as<std::remove_cvref_t<U>, T> && !std::same_as<std::remove_cvref_t<U>, std::optional<T>> &&
           !std::same_as<std::remove_cvref_t<U>, Member>)
      Member(U&& value) // NOLINT(bugprone-forwarding-reference-overload): the clause above excludes Member
      : m_present(true), m_value(T(std::forward<U>(value))) {}

  // A value of another type, kept as read, and what it means (if anything).
  static Member foreign(const Json& as_read, std::optional<T> meaning = std::nullopt) {
    Member member(std::move(meaning));
    member.m_as_read = as_read;
    return member;
  }

  // Written at all (null or a value).
  bool present() const { return m_present; }
  bool has_value() const { return m_value.has_value(); }
  explicit operator bool() const { return m_value.has_value(); }
  const T& operator*() const { return *m_value; }
  T& operator*() { return *m_value; }
  const T* operator->() const { return &*m_value; }
  T* operator->() { return &*m_value; }
  const std::optional<T>& value() const { return m_value; }
  // The value as read when its type is not T; nullptr otherwise.
  const Json* as_read() const { return m_as_read ? &*m_as_read : nullptr; }

  bool operator==(const Member&) const = default;

private:
  bool m_present = false;
  std::optional<T> m_value;
  std::optional<Json> m_as_read;
};

// The fast lane's member "fast_lane".
struct FastLaneStatus {
  Member<StatusNumber> items;              // awaited items at the last look
  Member<StatusNumber> interval;           // seconds between reads; 0 while off
  Member<StatusNumber> requests_last_hour; // requests of the last hour
  Member<StatusNumber> last_read;          // Unix seconds
  Member<std::string> last_error;          // why the last read failed
  Member<StatusNumber> budget_percent;     // the share of the hour's points its reads may spend
  Member<StatusNumber> check_interval;     // seconds between change checks; 0 while off
  Member<StatusNumber> checks_last_minute; // change checks sent in the last minute
  Member<StatusNumber> free_last_minute;   // those answered 304 (free)
  Json others = Json::object();            // members this version does not know, kept as read

  bool operator==(const FastLaneStatus&) const = default;
};

// daemon.json: the first (or only) host's status at the top level with the
// process's `pid` and `started`, and each other host's under "hosts".
struct DaemonStatus {
  // The process.
  Member<StatusNumber> pid;
  Member<StatusNumber> started; // Unix seconds
  // The polls (Unix seconds for times, seconds for durations).
  Member<StatusNumber> polling_since; // a poll in progress since
  Member<StatusNumber> last_poll;     // when the last poll began
  Member<StatusNumber> last_poll_ok;  // when the last successful poll began
  Member<StatusNumber> last_poll_done;
  Member<StatusNumber> poll_seconds;
  Member<StatusNumber> interval; // the poll interval in force
  Member<StatusNumber> tracked;  // PRs and commits the last successful poll read
  Member<StatusNumber> tracked_commits;
  Member<StatusNumber> skipped;
  // GitHub's budget as last read: its `rateLimit` object reduced to what is
  // read later (cost, remaining, resetAt), as GitHub wrote it.
  Member<Json> rate;
  Member<StatusNumber> rate_limited_until;
  // What the pause until rate_limited_until waits for: "primary" (the hourly
  // budget) or "secondary" (GitHub's secondary rate limit); null otherwise.
  Member<std::string> rate_limit_kind;
  Member<StatusNumber> degraded_since;
  Member<std::string> last_error;
  Member<StatusNumber> last_error_at;
  // Read by its truthiness, written as true or false.
  Member<bool> last_error_transient;
  Member<FastLaneStatus> fast_lane;
  // The last discovery search: the PRs it found, and how many GitHub said
  // it matched (it lists 1,000 at most); null when GitHub did not say.
  Member<StatusNumber> discovery_found;
  Member<StatusNumber> discovery_total;
  // Why the server cannot be polled well, in the daemon's words (an
  // Enterprise Server older than the documents support); null otherwise.
  Member<std::string> server_warning;
  // While the daemon has no token (gh missing, logged out or refusing): when
  // it last asked gh for one (Unix seconds with the fraction). It asks again
  // at every nudge and every 15 seconds; left out while it has a token.
  Member<StatusNumber> waiting_for_token;
  // The other hosts' statuses by name (objects only); the key is left out
  // by a daemon that polls one host.
  std::optional<std::map<std::string, DaemonStatus>> hosts;
  // Members this version does not know (and "hosts" when it is no object):
  // kept as read, written back as they were.
  Json others = Json::object();

  // A file without any member (or none at all).
  bool empty() const { return *this == DaemonStatus(); }

  bool operator==(const DaemonStatus&) const = default;
};

// The status an object holds; an empty one for anything else.
DaemonStatus parse_daemon_status(const Json& value);

// The status as written: members in ascending key order, those left out
// absent, the others as read.
Json daemon_status_json(const DaemonStatus& status);

// daemon.json of the state directory; empty when it is missing, unreadable,
// malformed or not an object.
DaemonStatus read_daemon_status_file();

// Writes daemon.json atomically (write_json_atomic).
Status write_daemon_status_file(const DaemonStatus& status);

// A host's own status: the top level for the first configured host (the
// process's `pid` and `started` included), its member of "hosts" for any
// other, with the process's `pid` and `started` added (only those while
// the host has not been polled yet).
DaemonStatus host_status(const DaemonStatus& daemon, std::string_view host, bool first);

// A member as JSON: null when it is left out or null, the value as read
// when it has another type.
Json member_json(const Member<StatusNumber>& member);
Json member_json(const Member<std::string>& member);
Json member_json(const Member<bool>& member);
Json member_json(const Member<Json>& member);
Json member_json(const Member<FastLaneStatus>& member);

// A JSON value as a member: null as a null member.
Member<Json> json_member(Json value);

// The fast lane's member as written.
Json fast_lane_status_json(const FastLaneStatus& lane);

} // namespace vantle
