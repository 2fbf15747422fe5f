#include "support/fake_github_changes.h"

#include <functional>
#include <vector>

#include <fmt/format.h>

#include "util/text.h"

namespace vantle::test {
namespace {

std::vector<std::string> parts_of(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t end = path.find('/', start);
    parts.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return parts;
}

const Json* member_ci(const Json& scenario, const char* section, const std::string& key) {
  const Json& object = json_at(scenario, {section});
  if (!object.is_object()) {
    return nullptr;
  }
  const std::string wanted = to_lower_ascii(key);
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (to_lower_ascii(it.key()) == wanted && !it.value().is_null()) {
      return &it.value();
    }
  }
  return nullptr;
}

bool begins(const std::string& text, const std::string& prefix) {
  return !prefix.empty() && to_lower_ascii(text).starts_with(to_lower_ascii(prefix));
}

// The PR of the repository whose head is `sha`: its key and node.
std::optional<std::pair<std::string, Json>> pr_with_head(const Json& scenario, const std::string& repo,
                                                         const std::string& sha) {
  const Json& prs = json_at(scenario, {"prs"});
  if (!prs.is_object()) {
    return std::nullopt;
  }
  for (auto it = prs.begin(); it != prs.end(); ++it) {
    const Json& head = json_at(it.value(), {"headRefOid"});
    if (to_lower_ascii(it.key()).starts_with(to_lower_ascii(repo) + "#") && head.is_string() &&
        begins(head.get<std::string>(), sha)) {
      return std::pair{it.key(), it.value()};
    }
  }
  return std::nullopt;
}

const Json* commit_of(const Json& scenario, const std::string& repo, const std::string& sha) {
  const Json* commits = member_ci(scenario, "commits", repo);
  if (commits == nullptr || !commits->is_array()) {
    return nullptr;
  }
  for (const Json& commit : *commits) {
    const Json& oid = json_at(commit, {"oid"});
    if (oid.is_string() && begins(oid.get<std::string>(), sha)) {
      return &commit;
    }
  }
  return nullptr;
}

std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

FakeAnswer pull_answer(const Json& scenario, const std::string& repo, const std::string& number) {
  const Json* node = member_ci(scenario, "prs", repo + "#" + number);
  if (node == nullptr) {
    return {404, R"({"message":"Not Found"})"};
  }
  const std::string state = text_of(json_at(*node, {"state"}));
  Json rest_node = *node;
  if (rest_node.is_object()) {
    rest_node.erase("commits"); // the checks are the check runs' answer
  }
  const Json body{{"number", std::stoull(number)},
                  {"state", state == "OPEN" ? "open" : "closed"},
                  {"merged", state == "MERGED"},
                  {"draft", json_at(*node, {"isDraft"}).is_boolean() && json_at(*node, {"isDraft"}).get<bool>()},
                  {"title", json_at(*node, {"title"})},
                  {"head", {{"sha", json_at(*node, {"headRefOid"})}}},
                  {"mergeable_state", to_lower_ascii(text_of(json_at(*node, {"mergeStateStatus"})))},
                  {"node", rest_node}};
  return {200, body.dump()};
}

Json rollup_of(const Json& pr) { return json_at(pr, {"commits", "nodes", "0", "commit", "statusCheckRollup"}); }

FakeAnswer check_runs_answer(const Json& scenario, const std::string& repo, const std::string& sha) {
  Json body{{"total_count", 0}, {"check_runs", Json::array()}};
  if (const auto pr = pr_with_head(scenario, repo, sha)) {
    const Json* contexts = member_ci(scenario, "contexts", pr->first);
    body["check_runs"] = contexts != nullptr ? *contexts : Json::array();
    body["total_count"] = body["check_runs"].size();
    body["rollup"] = rollup_of(pr->second);
  } else if (const Json* commit = commit_of(scenario, repo, sha)) {
    body["suites"] = json_at(*commit, {"checkSuites", "nodes"});
  }
  return {200, body.dump()};
}

FakeAnswer status_answer(const Json& scenario, const std::string& repo, const std::string& sha) {
  Json body{{"state", "pending"}, {"sha", sha}, {"statuses", Json::array()}};
  if (const auto pr = pr_with_head(scenario, repo, sha)) {
    body["state"] = to_lower_ascii(text_of(json_at(rollup_of(pr->second), {"state"})));
  } else if (const Json* commit = commit_of(scenario, repo, sha)) {
    body["statuses"] = json_at(*commit, {"status"});
  }
  return {200, body.dump()};
}

FakeAnswer deployments_answer(const Json& scenario, const std::string& repo, const std::string& sha) {
  Json list = Json::array();
  if (const Json* all = member_ci(scenario, "deployments", repo); all != nullptr && all->is_array()) {
    for (const Json& deployment : *all) {
      if (sha.empty() || begins(text_of(json_at(deployment, {"commitOid"})), sha)) {
        list.push_back(deployment);
      }
    }
  }
  return {200, list.dump()};
}

} // namespace

std::optional<FakeAnswer> answer_change_check(const Json& scenario, const std::string& path, const std::string& sha) {
  const std::vector<std::string> parts = parts_of(path);
  if (parts.size() < 4 || parts[0] != "repos") {
    return std::nullopt;
  }
  const std::string repo = parts[1] + "/" + parts[2];
  if (parts.size() == 5 && parts[3] == "pulls" && !parts[4].empty() &&
      parts[4].find_first_not_of("0123456789") == std::string::npos && parts[4].size() < 19) {
    return pull_answer(scenario, repo, parts[4]);
  }
  if (parts.size() == 6 && parts[3] == "commits" && parts[5] == "check-runs") {
    return check_runs_answer(scenario, repo, parts[4]);
  }
  if (parts.size() == 6 && parts[3] == "commits" && parts[5] == "status") {
    return status_answer(scenario, repo, parts[4]);
  }
  if (parts.size() == 4 && parts[3] == "deployments") {
    return deployments_answer(scenario, repo, sha);
  }
  return std::nullopt;
}

std::string fake_etag(const std::string& body) { return fmt::format("W/\"{:016x}\"", std::hash<std::string>{}(body)); }

} // namespace vantle::test
