// The parts of the fake GitHub that need no HTTP server: recorded requests
// and failure rules in their JSON form.
#include "support/fake_github.h"

#include "util/text.h"

namespace vantle::test {
namespace {

std::optional<FailRule::Match> match_of(const std::string& text) {
  if (text == "graphql") {
    return FailRule::Match::graphql;
  }
  if (text == "rest") {
    return FailRule::Match::rest;
  }
  if (text == "any") {
    return FailRule::Match::any;
  }
  return std::nullopt;
}

std::optional<FailRule::Kind> kind_of(const std::string& text) {
  using Kind = FailRule::Kind;
  static const std::vector<std::pair<std::string, Kind>> kinds = {{"status", Kind::status},
                                                                  {"graphql_errors", Kind::graphql_errors},
                                                                  {"malformed", Kind::malformed},
                                                                  {"slow", Kind::slow},
                                                                  {"oversized", Kind::oversized},
                                                                  {"oversized_chunked", Kind::oversized_chunked},
                                                                  {"drop", Kind::drop}};
  for (const auto& [name, kind] : kinds) {
    if (name == text) {
      return kind;
    }
  }
  return std::nullopt;
}

std::optional<HeaderPairs> headers_of(const Json& json) {
  HeaderPairs headers;
  if (json.is_object()) {
    for (auto it = json.begin(); it != json.end(); ++it) {
      if (!it.value().is_string()) {
        return std::nullopt;
      }
      headers.emplace_back(it.key(), it.value().get<std::string>());
    }
  } else if (json.is_array()) {
    for (const Json& pair : json) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return std::nullopt;
      }
      headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  } else if (!json.is_null()) {
    return std::nullopt;
  }
  return headers;
}

} // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string wanted = to_lower_ascii(name);
  for (const auto& [key, value] : headers) {
    if (to_lower_ascii(key) == wanted) {
      return value;
    }
  }
  return std::nullopt;
}

Json RecordedRequest::to_json() const {
  Json pairs = Json::array();
  for (const auto& [key, value] : headers) {
    pairs.push_back(Json::array({key, value}));
  }
  return Json{{"method", method},         {"path", path},    {"headers", pairs}, {"body", body}, {"time", time},
              {"connection", connection}, {"status", status}};
}

std::optional<FailRule> FailRule::from_json(const Json& json) {
  if (!json.is_object()) {
    return std::nullopt;
  }
  FailRule rule;
  try {
    const auto match = match_of(json.value("match", std::string("any")));
    const auto kind = kind_of(json.value("kind", std::string("status")));
    auto headers = headers_of(json.value("headers", Json()));
    if (!match || !kind || !headers) {
      return std::nullopt;
    }
    rule.match = *match;
    rule.kind = *kind;
    rule.headers = std::move(*headers);
    if (json.contains("times") && !json["times"].is_null()) {
      rule.times = json["times"].get<int>();
    }
    rule.status = json.value("status", 500);
    rule.body = json.value("body", std::string());
    rule.errors = json.value("errors", Json::array());
    if (json.contains("data")) {
      rule.data = json["data"];
    }
    rule.delay = json.value("delay", 0.0);
    rule.size = json.value("size", rule.size);
    rule.contains = json.value("contains", std::string());
    const std::string layout = json.value("layout", std::string("any"));
    if (layout != "any" && layout != "github" && layout != "enterprise") {
      return std::nullopt;
    }
    rule.layout = layout;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  return rule;
}

} // namespace vantle::test
