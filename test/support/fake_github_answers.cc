#include "support/fake_github_answers.h"

#include <charconv>
#include <functional>
#include <optional>
#include <string_view>

#include "util/regex.h"
#include "util/text.h"

namespace vantle::test {
namespace {

constexpr std::size_t k_page = 100;
constexpr std::size_t k_deployments = 30;
const char* const k_not_found = R"({"message":"Not Found","documentation_url":"https://docs.github.com/rest"})";

// A JSON string literal as written in the query text.
const std::string k_literal = R"re(("(?:[^"\\]|\\.)*"))re";

const Regex& pr_alias() {
  static const Regex regex(R"re(p(\d+): repository\(owner: )re" + k_literal + ", name: " + k_literal +
                           R"re(\) \{ pullRequest\(number: (\d+)\))re");
  return regex;
}

const Regex& commit_alias() {
  static const Regex regex(R"re(c(\d+): repository\(owner: )re" + k_literal + ", name: " + k_literal +
                           R"re(\) \{\s*object\(expression: )re" + k_literal + R"re(\))re");
  return regex;
}

const Regex& suite_page_alias() {
  static const Regex regex(R"re(s(\d+): repository\(owner: )re" + k_literal + ", name: " + k_literal +
                           R"re(\) \{ object\(expression: )re" + k_literal +
                           R"re(\) \{ \.\.\. on Commit \{\s*checkSuites\(first: (\d+), after: \$(\w+)\))re");
  return regex;
}

Json default_rate() { return Json{{"cost", 1}, {"remaining", 4999}, {"resetAt", "2030-01-01T00:00:00Z"}}; }

std::string decode_literal(std::string_view literal) {
  const Json value = Json::parse(literal, nullptr, false);
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::uint64_t to_number(std::string_view digits) {
  std::uint64_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

// The member of `object` named `key`, compared without regard to ASCII case.
const Json* find_member(const Json& scenario, const char* section, const std::string& key) {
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

// Whether a key of the section is "{repo}{separator}...".
bool section_names_repo(const Json& scenario, const char* section, const std::string& repo, char separator) {
  const Json& object = json_at(scenario, {section});
  if (!object.is_object()) {
    return false;
  }
  const std::string prefix = repo + separator;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (to_lower_ascii(it.key()).starts_with(prefix)) {
      return true;
    }
  }
  return false;
}

bool knows_repo(const Json& scenario, const std::string& owner, const std::string& name) {
  const std::string repo = to_lower_ascii(owner + "/" + name);
  const Json& listed = json_at(scenario, {"repos"});
  if (listed.is_array()) {
    for (const Json& entry : listed) {
      if (entry.is_string() && to_lower_ascii(entry.get<std::string>()) == repo) {
        return true;
      }
    }
  }
  return section_names_repo(scenario, "prs", repo, '#') || section_names_repo(scenario, "contexts", repo, '#') ||
         section_names_repo(scenario, "runs", repo, '#') || section_names_repo(scenario, "compare", repo, ':') ||
         find_member(scenario, "commits", repo) != nullptr || find_member(scenario, "deployments", repo) != nullptr;
}

Json not_found(std::string message, Json path) {
  return Json{{"type", "NOT_FOUND"}, {"path", std::move(path)}, {"message", std::move(message)}};
}

// The page size a batch query asks of "checkSuites(first: N)", if it does.
std::optional<std::size_t> suite_page_size(const std::string& query) {
  static const Regex regex(R"re(checkSuites\(first: (\d+)\))re");
  const std::optional<Regex::Match> match = regex.search(query);
  if (!match) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(to_number(match->group(1)));
}

// Whether a batch query asks for the cursor of its first page of suites.
bool asks_suite_cursor(const std::string& query) {
  static const Regex regex(R"re(checkSuites\(first: \d+\) \{ pageInfo \{ hasNextPage endCursor \})re");
  return regex.search(query).has_value();
}

// A commit's check suites as GitHub pages them: the first `first` of the
// scenario's full list, whether more follow and, when the query asks for
// it, the cursor "suite:<first>" that the follow-up pages start after.
void first_suite_page(Json* commit, std::optional<std::size_t> first, bool cursor) {
  if (commit == nullptr || !first || !commit->is_object()) {
    return;
  }
  auto suites = commit->find("checkSuites");
  if (suites == commit->end() || !json_at(*suites, {"nodes"}).is_array()) {
    return;
  }
  Json& nodes = (*suites)["nodes"];
  const bool more = nodes.size() > *first;
  if (more) {
    nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(*first), nodes.end());
  }
  (*suites)["pageInfo"] = Json{{"hasNextPage", more}};
  if (cursor) {
    (*suites)["pageInfo"]["endCursor"] = nodes.empty() ? Json(nullptr) : Json("suite:" + std::to_string(nodes.size()));
  }
}

Json* pr_head_commit(Json& pr) {
  if (!pr.is_object() || !json_at(pr, {"commits", "nodes", "0"}).is_object()) {
    return nullptr;
  }
  Json& head = pr["commits"]["nodes"][0];
  return head.contains("commit") ? &head["commit"] : nullptr;
}

// One alias of a query: "{prefix}{i}: repository(owner: "o", name: "n") ...".
struct Alias {
  std::string alias;
  std::string owner;
  std::string name;
  const Regex::Match& match; // groups 1 to 3 are the index, owner and name
};

// The scenario's refusal of the item an alias names: by repository ("o/n"),
// by PR ("o/n#12", p aliases) or by commit ("o/n@sha", c and s aliases; the
// key's sha and the alias's expression match when one begins with the
// other). Keys are compared without regard to ASCII case.
const Json* refusal_for(const Json& scenario, const Alias& alias, char prefix) {
  const Json& refuse = json_at(scenario, {"refuse"});
  if (!refuse.is_object()) {
    return nullptr;
  }
  const std::string repo = to_lower_ascii(alias.owner + "/" + alias.name);
  const std::string item = to_lower_ascii(std::string(alias.match.group(4)));
  const std::string sha = prefix == 'p' ? std::string() : to_lower_ascii(decode_literal(alias.match.group(4)));
  for (auto it = refuse.begin(); it != refuse.end(); ++it) {
    const std::string key = to_lower_ascii(it.key());
    const bool names_pr = prefix == 'p' && key == repo + "#" + item;
    const bool names_commit =
        prefix != 'p' && key.starts_with(repo + "@") && key.size() > repo.size() + 1 &&
        (sha.starts_with(key.substr(repo.size() + 1)) || key.substr(repo.size() + 1).starts_with(sha));
    if (key == repo || names_pr || names_commit) {
      return &it.value();
    }
  }
  return nullptr;
}

// Answers an alias as GitHub answers one it refuses: null with an error of
// the refusal's type and message naming the alias, or, when the refusal has a
// "path", the answer with only that field null and the error naming it.
void refuse_alias(const Json& refusal, const std::string& alias, Json& data, Json& errors) {
  Json path = Json::array({alias});
  const Json& steps = json_at(refusal, {"path"});
  if (steps.is_array() && !steps.empty()) {
    Json* field = &data[alias];
    for (const Json& step : steps) {
      if (!step.is_string() || !field->is_object() || !field->contains(step.get<std::string>())) {
        field = nullptr;
        break;
      }
      field = &(*field)[step.get<std::string>()];
      path.push_back(step);
    }
    if (field != nullptr) {
      *field = nullptr;
    }
  } else {
    data[alias] = nullptr;
  }
  Json error{
      {"type", json_at(refusal, {"type"})}, {"path", std::move(path)}, {"message", json_at(refusal, {"message"})}};
  if (const Json& extensions = json_at(refusal, {"extensions"}); !extensions.is_null()) {
    error["extensions"] = extensions;
  }
  errors.push_back(std::move(error));
}

// Calls `answer` for every alias of `pattern` in the query whose repository
// the scenario knows; an unknown repository's alias is null with GitHub's
// NOT_FOUND error, and a refused item's alias is answered as refused.
void for_each_alias(const Json& scenario, const std::string& query, const Regex& pattern, char prefix, Json& data,
                    Json& errors, const std::function<void(const Alias&)>& answer) {
  std::string_view rest = query;
  while (auto match = pattern.search(rest)) {
    const Alias alias{prefix + std::string(match->group(1)), decode_literal(match->group(2)),
                      decode_literal(match->group(3)), *match};
    rest.remove_prefix(static_cast<std::size_t>(match->group(0).data() - rest.data()) + match->group(0).size());
    const Json* refusal = refusal_for(scenario, alias, prefix);
    if (refusal != nullptr && !json_at(*refusal, {"path"}).is_array()) {
      refuse_alias(*refusal, alias.alias, data, errors);
      continue;
    }
    if (!knows_repo(scenario, alias.owner, alias.name)) {
      data[alias.alias] = nullptr;
      errors.push_back(
          not_found("Could not resolve to a Repository with the name '" + alias.owner + "/" + alias.name + "'.",
                    Json::array({alias.alias})));
      continue;
    }
    answer(alias);
    if (refusal != nullptr) {
      refuse_alias(*refusal, alias.alias, data, errors);
    }
  }
}

// Answers every PR alias of the query: the batch selection or the failing
// checks shape.
void answer_prs(const Json& scenario, const std::string& query, Json& data, Json& errors) {
  const bool failing = query.find("statusCheckRollup { contexts(first: 60)") != std::string::npos;
  for_each_alias(scenario, query, pr_alias(), 'p', data, errors, [&](const Alias& a) {
    const std::uint64_t number = to_number(a.match.group(4));
    const std::string key = a.owner + "/" + a.name + "#" + std::to_string(number);
    const Json* pr = find_member(scenario, "prs", key);
    const Json* contexts = find_member(scenario, "contexts", key);
    Json node = nullptr;
    if (failing && (pr != nullptr || contexts != nullptr)) {
      Json rollup = contexts != nullptr ? Json{{"contexts", {{"nodes", *contexts}}}} : Json(nullptr);
      node = Json{{"commits", {{"nodes", Json::array({Json{{"commit", {{"statusCheckRollup", rollup}}}}})}}}};
    } else if (!failing && pr != nullptr) {
      node = *pr;
      first_suite_page(pr_head_commit(node), suite_page_size(query), asks_suite_cursor(query));
    }
    if (node.is_null()) {
      errors.push_back(
          not_found("Could not resolve to a PullRequest with the number of " + std::to_string(number) + ".",
                    Json::array({a.alias, "pullRequest"})));
    }
    data[a.alias] = Json{{"pullRequest", std::move(node)}};
  });
}

Json find_commit(const Json& scenario, const std::string& repo, const std::string& expression) {
  const Json* commits = find_member(scenario, "commits", repo);
  const std::string wanted = to_lower_ascii(expression);
  if (commits == nullptr || !commits->is_array() || wanted.empty()) {
    return nullptr;
  }
  for (const Json& commit : *commits) {
    const Json& oid = json_at(commit, {"oid"});
    if (oid.is_string() && to_lower_ascii(oid.get<std::string>()).starts_with(wanted)) {
      return commit;
    }
  }
  return nullptr;
}

Json last_deployments(const Json& scenario, const std::string& repo) {
  const Json* all = find_member(scenario, "deployments", repo);
  Json nodes = Json::array();
  if (all != nullptr && all->is_array()) {
    const std::size_t skip = all->size() > k_deployments ? all->size() - k_deployments : 0;
    for (std::size_t i = skip; i < all->size(); ++i) {
      nodes.push_back((*all)[i]);
    }
  }
  return nodes;
}

void answer_commits(const Json& scenario, const std::string& query, Json& data, Json& errors) {
  for_each_alias(scenario, query, commit_alias(), 'c', data, errors, [&](const Alias& a) {
    const std::string repo = a.owner + "/" + a.name;
    Json object = find_commit(scenario, repo, decode_literal(a.match.group(4)));
    first_suite_page(&object, suite_page_size(query), asks_suite_cursor(query));
    data[a.alias] = Json{{"object", std::move(object)}, {"deployments", {{"nodes", last_deployments(scenario, repo)}}}};
  });
}

// The commit a sha names: one of the repository's commits, or the head
// commit of one of its PRs.
Json find_any_commit(const Json& scenario, const std::string& repo, const std::string& expression) {
  Json commit = find_commit(scenario, repo, expression);
  const Json& prs = json_at(scenario, {"prs"});
  if (!commit.is_null() || !prs.is_object() || expression.empty()) {
    return commit;
  }
  const std::string prefix = to_lower_ascii(repo) + "#";
  for (auto it = prs.begin(); it != prs.end(); ++it) {
    const Json& head = json_at(it.value(), {"commits", "nodes", "0", "commit"});
    const Json& oid = json_at(head, {"oid"});
    if (to_lower_ascii(it.key()).starts_with(prefix) && oid.is_string() &&
        to_lower_ascii(oid.get<std::string>()).starts_with(to_lower_ascii(expression))) {
      return head;
    }
  }
  return nullptr;
}

// One page of a commit's check suites after the cursor "suite:<offset>".
Json suite_page(const Json& commit, std::size_t first, const Json& after) {
  std::size_t offset = 0;
  if (after.is_string() && after.get<std::string>().starts_with("suite:")) {
    offset = static_cast<std::size_t>(to_number(std::string_view(after.get_ref<const std::string&>()).substr(6)));
  }
  const Json& all = json_at(commit, {"checkSuites", "nodes"});
  const std::size_t size = all.is_array() ? all.size() : 0;
  Json nodes = Json::array();
  for (std::size_t i = offset; i < size && i < offset + first; ++i) {
    nodes.push_back(all[i]);
  }
  const std::size_t end = offset + nodes.size();
  Json cursor = nodes.empty() ? Json(nullptr) : Json("suite:" + std::to_string(end));
  return Json{{"pageInfo", {{"hasNextPage", end < size}, {"endCursor", std::move(cursor)}}},
              {"nodes", std::move(nodes)}};
}

// The follow-up read of check suites past the first page, one alias per
// commit, each with its cursor in a variable.
void answer_suite_pages(const Json& scenario, const std::string& query, const Json& variables, Json& data,
                        Json& errors) {
  for_each_alias(scenario, query, suite_page_alias(), 's', data, errors, [&](const Alias& a) {
    const Json commit = find_any_commit(scenario, a.owner + "/" + a.name, decode_literal(a.match.group(4)));
    const auto first = static_cast<std::size_t>(to_number(a.match.group(5)));
    const Json& after = json_at(variables, {a.match.group(6)});
    data[a.alias] =
        Json{{"object", commit.is_null() ? Json(nullptr) : Json{{"checkSuites", suite_page(commit, first, after)}}}};
  });
}

// "acme/web#12" as a search node; any other value is sent as it is.
Json search_node(const Json& entry) {
  if (!entry.is_string()) {
    return entry;
  }
  const std::string text = entry.get<std::string>();
  const std::size_t hash = text.rfind('#');
  if (hash == std::string::npos) {
    return Json::object();
  }
  return Json{{"number", to_number(std::string_view(text).substr(hash + 1))},
              {"repository", {{"nameWithOwner", text.substr(0, hash)}}}};
}

Json answer_search(const Json& scenario, const Json& variables) {
  std::size_t offset = 0;
  const Json& after = json_at(variables, {"after"});
  if (after.is_string() && after.get<std::string>().starts_with("cursor:")) {
    offset = static_cast<std::size_t>(to_number(std::string_view(after.get_ref<const std::string&>()).substr(7)));
  }
  const Json& all = json_at(scenario, {"search"});
  const std::size_t size = all.is_array() ? all.size() : 0;
  Json nodes = Json::array();
  for (std::size_t i = offset; i < size && i < offset + k_page; ++i) {
    nodes.push_back(search_node(all[i]));
  }
  const std::size_t end = offset + nodes.size();
  Json cursor = nodes.empty() ? Json(nullptr) : Json("cursor:" + std::to_string(end));
  // What GitHub says the search matched: the scenario's "search_total" as it
  // is (more than it lists, or a value no GitHub sends), else every entry.
  const bool told = scenario.is_object() && scenario.contains("search_total");
  return Json{{"issueCount", told ? scenario["search_total"] : Json(size)},
              {"pageInfo", {{"hasNextPage", end < size}, {"endCursor", std::move(cursor)}}},
              {"nodes", std::move(nodes)}};
}

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// GitHub checks a document before it runs any of it: a PR number that does
// not fit GraphQL's 32-bit Int fails the whole document, with no data.
std::optional<FakeAnswer> invalid_number(const std::string& query) {
  static const Regex regex(R"re(pullRequest\(number: (\d+)\))re");
  std::string_view rest = query;
  while (auto match = regex.search(rest)) {
    const std::string_view digits = match->group(1);
    rest.remove_prefix(static_cast<std::size_t>(match->group(0).data() - rest.data()) + match->group(0).size());
    if (digits.size() < 10 || (digits.size() == 10 && digits <= "2147483647")) {
      continue;
    }
    const Json error{
        {"message", "Argument 'number' on Field 'pullRequest' has an invalid value (" + std::string(digits) +
                        "). Expected type 'Int!'."},
        {"locations", Json::array({Json{{"line", 2}, {"column", 50}}})},
        {"path", Json::array({"query", "pullRequest", "number"})},
        {"extensions", {{"code", "argumentLiteralsIncompatible"}, {"typeName", "Field"}, {"argumentName", "number"}}}};
    return FakeAnswer{200, Json{{"errors", Json::array({error})}}.dump()};
  }
  return std::nullopt;
}

} // namespace

FakeAnswer answer_graphql(const Json& scenario, const std::string& request_body) {
  const Json request = Json::parse(request_body, nullptr, false);
  if (request.is_discarded() || !json_at(request, {"query"}).is_string()) {
    return {400, R"({"message":"Problems parsing JSON"})"};
  }
  const std::string& query = request["query"].get_ref<const std::string&>();
  if (std::optional<FakeAnswer> invalid = invalid_number(query)) {
    return *invalid;
  }
  // A server older than the document: the first field it does not have
  // fails the whole document, as GitHub's validation does.
  if (const Json& lacks = json_at(scenario, {"lacks"}); lacks.is_array()) {
    for (const Json& field : lacks) {
      if (field.is_string() && query.find(field.get_ref<const std::string&>()) != std::string::npos) {
        const std::string name = field.get<std::string>();
        const std::string type = name == "isRequired" ? "CheckRun" : "PullRequest";
        const Json error{{"message", "Field '" + name + "' doesn't exist on type '" + type + "'"},
                         {"locations", {{{"line", 2}, {"column", 3}}}},
                         {"path", {"query", "p0", "pullRequest", name}},
                         {"extensions", {{"code", "undefinedField"}, {"typeName", type}, {"fieldName", name}}}};
        return {200, Json{{"errors", {error}}}.dump()};
      }
    }
  }
  Json data = Json::object();
  Json errors = Json::array();
  if (query.find("rateLimit") != std::string::npos) {
    data["rateLimit"] = scenario.contains("rate") ? scenario["rate"] : default_rate();
  }
  if (query.find("search(query: $q") != std::string::npos) {
    data["search"] = answer_search(scenario, json_at(request, {"variables"}));
  }
  answer_prs(scenario, query, data, errors);
  answer_commits(scenario, query, data, errors);
  answer_suite_pages(scenario, query, json_at(request, {"variables"}), data, errors);
  if (data.empty()) {
    errors.push_back(Json{{"message", "the fake GitHub does not understand this query"}});
  }
  Json answer{{"data", std::move(data)}};
  if (!errors.empty()) {
    answer["errors"] = std::move(errors);
  }
  return {200, answer.dump()};
}

FakeAnswer answer_rest(const Json& scenario, const std::string& path) {
  if (path == "/meta") {
    const Json& meta = json_at(scenario, {"meta"});
    return meta.is_null() ? FakeAnswer{404, k_not_found} : FakeAnswer{200, meta.dump()};
  }
  const std::vector<std::string> parts = split_path(path);
  if (parts.size() < 4 || parts[0] != "repos") {
    return {404, k_not_found};
  }
  const std::string repo = parts[1] + "/" + parts[2];
  if (parts[3] == "compare" && parts.size() >= 5) {
    std::string pair = parts[4];
    for (std::size_t i = 5; i < parts.size(); ++i) {
      pair += "/" + parts[i];
    }
    if (const Json* status = find_member(scenario, "compare", repo + ":" + pair)) {
      return {200, status->is_string() ? Json{{"status", *status}}.dump() : status->dump()};
    }
  } else if (parts.size() == 6 && parts[3] == "actions" && parts[4] == "runs") {
    if (const Json* run = find_member(scenario, "runs", repo + "#" + parts[5])) {
      return {200, run->dump()};
    }
  }
  return {404, k_not_found};
}

} // namespace vantle::test
