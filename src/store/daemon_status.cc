#include "store/daemon_status.h"

#include "store/json_file.h"
#include "store/paths.h"

namespace vantle {
namespace {

// Reads the members of one object; those it does not know stay `others`.
class StatusReader {
public:
  explicit StatusReader(const Json& object) : m_others(object) {}

  Member<StatusNumber> number(const char* key) {
    return take<StatusNumber>(key, [](const Json& v) {
      std::optional<StatusNumber> number = StatusNumber::of(v);
      return number ? Member<StatusNumber>(std::move(*number)) : Member<StatusNumber>::foreign(v);
    });
  }
  Member<std::string> text(const char* key) {
    return take<std::string>(key, [](const Json& v) {
      return v.is_string() ? Member<std::string>(v.get<std::string>()) : Member<std::string>::foreign(v);
    });
  }
  Member<Json> any(const char* key) {
    return take<Json>(key, [](const Json& v) { return Member<Json>(v); });
  }
  Member<bool> truth(const char* key) {
    return take<bool>(key, [](const Json& v) {
      return v.is_boolean() ? Member<bool>(v.get<bool>()) : Member<bool>::foreign(v, truthy(v));
    });
  }
  Member<FastLaneStatus> fast_lane(const char* key) {
    return take<FastLaneStatus>(key, [](const Json& v) {
      return v.is_object() ? Member<FastLaneStatus>(parse_fast_lane(v)) : Member<FastLaneStatus>::foreign(v);
    });
  }
  // The member when it is an object, taken out of `others`.
  std::optional<Json> object(const char* key) {
    const auto it = m_others.find(key);
    if (it == m_others.end() || !it->is_object()) {
      return std::nullopt;
    }
    Json value = std::move(*it);
    m_others.erase(it);
    return value;
  }

  Json others() && { return std::move(m_others); }

private:
  template <class T, class Read> Member<T> take(const char* key, Read read) {
    const auto it = m_others.find(key);
    if (it == m_others.end()) {
      return {};
    }
    Member<T> member = it->is_null() ? Member<T>(nullptr) : read(*it);
    m_others.erase(it);
    return member;
  }

  static FastLaneStatus parse_fast_lane(const Json& object);

  Json m_others;
};

FastLaneStatus StatusReader::parse_fast_lane(const Json& object) {
  StatusReader fields(object);
  FastLaneStatus lane;
  lane.items = fields.number("items");
  lane.interval = fields.number("interval");
  lane.requests_last_hour = fields.number("requests_last_hour");
  lane.last_read = fields.number("last_read");
  lane.last_error = fields.text("last_error");
  lane.budget_percent = fields.number("budget_percent");
  lane.check_interval = fields.number("check_interval");
  lane.checks_last_minute = fields.number("checks_last_minute");
  lane.free_last_minute = fields.number("free_last_minute");
  lane.others = std::move(fields).others();
  return lane;
}

template <class T> void put(Json& out, const char* key, const Member<T>& member) {
  if (member.present()) {
    out[key] = member_json(member);
  }
}

} // namespace

std::optional<StatusNumber> StatusNumber::of(const Json& value) {
  if (!value.is_number()) {
    return std::nullopt;
  }
  StatusNumber number;
  number.m_json = value;
  return number;
}

namespace {

template <class T, class Write> Json json_of(const Member<T>& member, Write write) {
  if (const Json* as_read = member.as_read()) {
    return *as_read;
  }
  return member ? write(*member) : Json(nullptr);
}

} // namespace

Json member_json(const Member<StatusNumber>& member) {
  return json_of(member, [](const StatusNumber& n) { return n.json(); });
}
Json member_json(const Member<std::string>& member) {
  return json_of(member, [](const std::string& text) { return Json(text); });
}
Json member_json(const Member<bool>& member) {
  return json_of(member, [](bool flag) { return Json(flag); });
}
Json member_json(const Member<Json>& member) {
  return json_of(member, [](const Json& value) { return value; });
}
Json member_json(const Member<FastLaneStatus>& member) { return json_of(member, fast_lane_status_json); }

Member<Json> json_member(Json value) {
  return value.is_null() ? Member<Json>(nullptr) : Member<Json>(std::move(value));
}

Json fast_lane_status_json(const FastLaneStatus& lane) {
  Json out = lane.others.is_object() ? lane.others : Json::object();
  put(out, "items", lane.items);
  put(out, "interval", lane.interval);
  put(out, "requests_last_hour", lane.requests_last_hour);
  put(out, "last_read", lane.last_read);
  put(out, "last_error", lane.last_error);
  put(out, "budget_percent", lane.budget_percent);
  put(out, "check_interval", lane.check_interval);
  put(out, "checks_last_minute", lane.checks_last_minute);
  put(out, "free_last_minute", lane.free_last_minute);
  return out;
}

DaemonStatus parse_daemon_status(const Json& value) {
  DaemonStatus status;
  if (!value.is_object()) {
    return status;
  }
  StatusReader fields(value);
  status.pid = fields.number("pid");
  status.started = fields.number("started");
  status.polling_since = fields.number("polling_since");
  status.last_poll = fields.number("last_poll");
  status.last_poll_ok = fields.number("last_poll_ok");
  status.last_poll_done = fields.number("last_poll_done");
  status.poll_seconds = fields.number("poll_seconds");
  status.interval = fields.number("interval");
  status.tracked = fields.number("tracked");
  status.tracked_commits = fields.number("tracked_commits");
  status.skipped = fields.number("skipped");
  status.rate = fields.any("rate");
  status.rate_limited_until = fields.number("rate_limited_until");
  status.rate_limit_kind = fields.text("rate_limit_kind");
  status.degraded_since = fields.number("degraded_since");
  status.last_error = fields.text("last_error");
  status.last_error_at = fields.number("last_error_at");
  status.last_error_transient = fields.truth("last_error_transient");
  status.fast_lane = fields.fast_lane("fast_lane");
  status.discovery_found = fields.number("discovery_found");
  status.discovery_total = fields.number("discovery_total");
  status.server_warning = fields.text("server_warning");
  status.waiting_for_token = fields.number("waiting_for_token");
  if (const std::optional<Json> hosts = fields.object("hosts")) {
    // Only objects name a host's status; anything else under "hosts" is
    // no status at all, and left out.
    status.hosts.emplace();
    for (const auto& [name, own] : hosts->items()) {
      if (own.is_object()) {
        status.hosts->emplace(name, parse_daemon_status(own));
      }
    }
  }
  status.others = std::move(fields).others();
  return status;
}

Json daemon_status_json(const DaemonStatus& status) {
  Json out = status.others.is_object() ? status.others : Json::object();
  put(out, "pid", status.pid);
  put(out, "started", status.started);
  put(out, "polling_since", status.polling_since);
  put(out, "last_poll", status.last_poll);
  put(out, "last_poll_ok", status.last_poll_ok);
  put(out, "last_poll_done", status.last_poll_done);
  put(out, "poll_seconds", status.poll_seconds);
  put(out, "interval", status.interval);
  put(out, "tracked", status.tracked);
  put(out, "tracked_commits", status.tracked_commits);
  put(out, "skipped", status.skipped);
  put(out, "rate", status.rate);
  put(out, "rate_limited_until", status.rate_limited_until);
  put(out, "rate_limit_kind", status.rate_limit_kind);
  put(out, "degraded_since", status.degraded_since);
  put(out, "last_error", status.last_error);
  put(out, "last_error_at", status.last_error_at);
  put(out, "last_error_transient", status.last_error_transient);
  put(out, "fast_lane", status.fast_lane);
  put(out, "discovery_found", status.discovery_found);
  put(out, "discovery_total", status.discovery_total);
  put(out, "server_warning", status.server_warning);
  put(out, "waiting_for_token", status.waiting_for_token);
  if (status.hosts) {
    Json hosts = Json::object();
    for (const auto& [name, own] : *status.hosts) {
      hosts[name] = daemon_status_json(own);
    }
    out["hosts"] = std::move(hosts);
  }
  return out;
}

DaemonStatus read_daemon_status_file() {
  const std::optional<Json> json = read_json_file(daemon_status_path());
  return json ? parse_daemon_status(*json) : DaemonStatus();
}

Status write_daemon_status_file(const DaemonStatus& status) {
  return write_json_atomic(daemon_status_path(), daemon_status_json(status));
}

DaemonStatus host_status(const DaemonStatus& daemon, std::string_view host, bool first) {
  if (first) {
    return daemon;
  }
  DaemonStatus view;
  if (daemon.hosts) {
    if (const auto it = daemon.hosts->find(std::string(host)); it != daemon.hosts->end()) {
      view = it->second;
    }
  }
  // The process's keys: present in the view when the top level has them.
  if (daemon.pid.present()) {
    view.pid = daemon.pid;
  }
  if (daemon.started.present()) {
    view.started = daemon.started;
  }
  return view;
}

} // namespace vantle
