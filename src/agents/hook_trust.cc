/*
 * Finds the installed hooks of vantle's that an agent would skip for lack of trust, by reading the
 * agents' own config files and never writing them. The scan over the agents reads each settings
 * file, asks remove_vantle_hook whether an entry is there, and passes the file to untrusted_hook,
 * which picks the agent's rule. Those rules rest on small readers for Codex's TOML and the JSON of
 * Gemini and Copilot, and compare folders with links resolved. TrustPlaces carries the paths
 * through all of it, so only building one from the environment depends on variables.
 */
#include "agents/hook_trust.h"

#include <cstdlib>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "agents/hook_agents.h"
#include "agents/hook_settings.h"
#include "util/json_text.h"
#include "util/user_file.h"

namespace vantle {
namespace {
namespace fs = std::filesystem;
using Kind = JsonTextNode::Kind;

// A missing file, a failed read and an empty file all come back as the empty text. For the trust
// records this means a file that cannot be read grants no trust.
std::string text_of(const fs::path& path) {
  Result<std::optional<std::string>, OsError> text = read_user_file(path);
  return text && *text ? **text : std::string();
}

// Text that does not parse and a root that is not an object both give nothing, so callers can look
// up members without checking the root's kind.
std::optional<JsonTextNode> json_of(const fs::path& path) {
  const std::string text = text_of(path);
  Result<JsonTextNode, JsonTextError> root = parse_json_text(text, true);
  if (!root || root->kind != Kind::object) {
    return std::nullopt;
  }
  return std::move(*root);
}

// The path with its links resolved as far as it exists, for comparing.
fs::path real(const fs::path& path) {
  // weakly_canonical accepts a path whose last parts do not exist. When it fails, for example on a
  // folder that may not be read, the path is only tidied as text and its links stay unresolved.
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

// Compares whole path components, not characters: "/src/app" is within "/src", but "/src-old" is
// not. A folder counts as within itself.
bool is_within(const fs::path& inner, const fs::path& outer) {
  const fs::path a = real(inner);
  const fs::path b = real(outer);
  auto i = a.begin();
  for (auto j = b.begin(); j != b.end(); ++j, ++i) {
    if (j->empty()) {
      continue; // a trailing separator
    }
    if (i == a.end() || *i != *j) {
      return false;
    }
  }
  return true;
}

std::string trim(std::string_view text) {
  // The carriage return is in the set so that a line of a CRLF file, split at the newline,
  // compares like any other.
  const std::size_t a = text.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) {
    return {};
  }
  const std::size_t b = text.find_last_not_of(" \t\r");
  return std::string(text.substr(a, b - a + 1));
}

// A TOML key as written: a basic or literal string (its value) or a bare key;
// `rest` gets what follows it.
std::optional<std::string> toml_key(std::string_view text, std::string_view& rest) {
  if (text.empty()) {
    return std::nullopt;
  }
  if (text[0] == '"' || text[0] == '\'') {
    const char quote = text[0];
    std::string out;
    for (std::size_t i = 1; i < text.size(); ++i) {
      // In a basic string a backslash is dropped and the next character taken as it stands, so an
      // escaped quote does not end the key. Literal strings in single quotes have no escapes,
      // hence the test of the quote.
      if (quote == '"' && text[i] == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (text[i] == quote) {
        rest = text.substr(i + 1);
        return out;
      } else {
        out += text[i];
      }
    }
    // The closing quote is missing: there is no key, and `rest` keeps its old value.
    return std::nullopt;
  }
  // A bare key ends at the first dot, bracket, blank or equals sign, and that character stays in
  // `rest` for the caller to check.
  const std::size_t end = text.find_first_of(".] \t=");
  rest = end == std::string_view::npos ? std::string_view() : text.substr(end);
  return std::string(text.substr(0, end));
}

// What Codex CLI's config.toml records: the keys of hooks it trusts (tables
// [hooks.state."KEY"] with a trusted_hash) and the projects it trusts
// ([projects."PATH"] with trust_level = "trusted"). Read line by line, as
// Codex writes these tables.
struct CodexTrust {
  std::vector<std::string> hooks;
  std::vector<std::string> projects;
};

// Keeps the kind and key of the table it is in, and adds the key to a list only when a line inside
// that table proves the trust. A table header alone grants nothing.
CodexTrust codex_trust(const fs::path& config) {
  CodexTrust out;
  const std::string text = text_of(config);
  enum class In { other, hook, project } in = In::other;
  std::string key;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string line = trim(std::string_view(text).substr(start, end - start));
    // For a last line without a newline, `end` is the text's size, so `start` lands one past it
    // and the loop stops.
    start = end + 1;
    if (line.empty() || line[0] == '#') {
      continue;
    }
    // Each header first drops the state back to `other`, so lines of an unrelated table are never
    // credited to the hook or project before it.
    if (line[0] == '[') {
      in = In::other;
      std::string_view header = std::string_view(line).substr(1);
      std::string_view rest;
      for (const auto& [prefix, kind] : {std::pair{std::string_view("hooks.state."), In::hook},
                                         std::pair{std::string_view("projects."), In::project}}) {
        if (header.substr(0, prefix.size()) == prefix) {
          if (std::optional<std::string> k = toml_key(header.substr(prefix.size()), rest)) {
            // The key must be the header's last part. [projects."/src/app"] leaves "]" and is
            // taken, while [projects."/src/app".x] leaves ".x]" and is passed over.
            if (trim(rest) == "]") {
              in = kind;
              key = *k;
            }
          }
        }
      }
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || in == In::other) {
      continue;
    }
    const std::string name = trim(std::string_view(line).substr(0, eq));
    const std::string value = trim(std::string_view(line).substr(eq + 1));
    // The value still has its quotes here, so an empty string is two characters long and does not
    // count as a hash.
    if (in == In::hook && name == "trusted_hash" && value.size() > 2) {
      out.hooks.push_back(key);
    } else if (in == In::project && name == "trust_level" && (value == "\"trusted\"" || value == "'trusted'")) {
      out.projects.push_back(key);
    }
  }
  return out;
}

// What Gemini CLI's trustedFolders.json says of the folder: the rule with
// the longest path among those that hold it (TRUST_PARENT stands for the
// path's parent); nothing without one.
std::optional<bool> gemini_trusts(const fs::path& folder, const TrustPlaces& places) {
  if (std::optional<JsonTextNode> settings = json_of(places.gemini_settings)) {
    const JsonTextMember* security = settings->member("security");
    const JsonTextMember* trust = security != nullptr ? security->value.member("folderTrust") : nullptr;
    const JsonTextMember* enabled = trust != nullptr ? trust->value.member("enabled") : nullptr;
    // The boolean's value is read from the source text at the node's offset. The kind is tested
    // first, so a string "false" does not turn folder trust off.
    if (enabled != nullptr && enabled->value.kind == Kind::boolean &&
        text_of(places.gemini_settings).compare(enabled->value.begin, 5, "false") == 0) {
      return true; // folder trust turned off: every folder counts as trusted
    }
  }
  std::optional<JsonTextNode> rules = json_of(places.gemini_folders);
  if (!rules) {
    return std::nullopt;
  }
  std::optional<bool> verdict;
  std::size_t longest = 0;
  for (const JsonTextMember& rule : rules->members) {
    if (rule.value.kind != Kind::string) {
      continue;
    }
    const std::string& level = rule.value.string;
    const fs::path where = level == "TRUST_PARENT" ? fs::path(rule.name).parent_path() : fs::path(rule.name);
    // Length is that of the rule's path as written, for TRUST_PARENT too; on a tie the earlier
    // rule stays. With "/src" as TRUST_FOLDER and "/src/app" as DO_NOT_TRUST, "/src/app/x" matches
    // both, and 8 characters beat 4: not trusted.
    if ((verdict && rule.name.size() <= longest) || !is_within(folder, where)) {
      continue;
    }
    // A rule with an unknown level changes neither the verdict nor the length to beat, so a
    // shorter known rule can still decide.
    if (level == "TRUST_FOLDER" || level == "TRUST_PARENT" || level == "DO_NOT_TRUST") {
      longest = rule.name.size();
      verdict = level != "DO_NOT_TRUST";
    }
  }
  return verdict;
}

// Whether a folder of Copilot CLI's trustedFolders holds the folder.
bool copilot_trusts(const fs::path& folder, const TrustPlaces& places) {
  std::optional<JsonTextNode> config = json_of(places.copilot_config);
  const JsonTextMember* folders = config ? config->member("trustedFolders") : nullptr;
  if (folders == nullptr) {
    return false;
  }
  for (const JsonTextNode& trusted : folders->value.elements) {
    // An empty entry is skipped because a path without components would pass is_within for every
    // folder.
    if (trusted.kind == Kind::string && !trusted.string.empty() && is_within(folder, trusted.string)) {
      return true;
    }
  }
  return false;
}

// Tildes for the home directory, for messages.
std::string shown(const fs::path& path, const TrustPlaces& places) {
  std::string text = path.string();
  const std::string home = places.home.string();
  // The slash after the home path is required: with home "/home/u", "/home/u/.codex" becomes
  // "~/.codex", while "/home/user2" stays whole.
  if (!home.empty() && text.size() > home.size() && text.compare(0, home.size(), home) == 0 &&
      text[home.size()] == '/') {
    std::string out = "~";
    out += std::string_view(text).substr(home.size());
    return out;
  }
  return text;
}

// A variable that is set but empty counts as unset.
std::string env_or(const char* name, const fs::path& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback.string();
}

} // namespace

TrustPlaces trust_places(const fs::path& home) {
  return TrustPlaces{home, home / ".codex/config.toml", home / ".gemini/trustedFolders.json",
                     home / ".gemini/settings.json", home / ".copilot/config.json"};
}

TrustPlaces trust_places() {
  const char* home = std::getenv("HOME");
  TrustPlaces places = trust_places(home != nullptr ? fs::path(home) : fs::path());
  // CODEX_HOME names a folder, so the file name is added to it; the Gemini variable names the file
  // itself and is used as it is.
  places.codex_config = fs::path(env_or("CODEX_HOME", places.home / ".codex")) / "config.toml";
  places.gemini_folders = env_or("GEMINI_CLI_TRUSTED_FOLDERS_PATH", places.gemini_folders);
  return places;
}

std::optional<UntrustedHook> untrusted_hook(std::string_view agent, const fs::path& file,
                                            const std::optional<fs::path>& root, const TrustPlaces& places) {
  const std::string name(agent);
  if (agent == "codex") {
    const CodexTrust trust = codex_trust(places.codex_config);
    const std::string config = shown(places.codex_config, places);
    // The project comes before the hook's own record: in an untrusted project the hook is reported
    // even if a record for it exists, and the fix names both steps.
    if (root) {
      bool trusted = false;
      for (const std::string& project : trust.projects) {
        trusted = trusted || is_within(*root, project);
      }
      if (!trusted) {
        return UntrustedHook{name, file.string(),
                             fmt::format("Codex CLI does not trust the project {}", root->string()),
                             fmt::format("start `codex` in {} and trust it (it adds [projects.\"{}\"] trust_level = "
                                         "\"trusted\" to {}), then trust the hook in /hooks",
                                         root->string(), root->string(), config)};
      }
    }
    const std::string path = file.string();
    // A recorded key may spell the file as given or with links resolved, so both are tried. The
    // path is searched for inside the key, which may hold more than the path.
    const std::string real_path = real(file).string();
    for (const std::string& key : trust.hooks) {
      if (key.find(path) != std::string::npos || key.find(real_path) != std::string::npos) {
        return std::nullopt;
      }
    }
    return UntrustedHook{name, file.string(),
                         fmt::format("Codex CLI runs no hook before it is reviewed, and {} holds no trust record "
                                     "for this one",
                                     config),
                         "start `codex` and trust the hook when it asks, or in /hooks"};
  }
  if (agent == "gemini" && root) {
    // No rule for the folder counts the same as a rule against it.
    if (gemini_trusts(*root, places).value_or(false)) {
      return std::nullopt;
    }
    return UntrustedHook{name, file.string(),
                         fmt::format("Gemini CLI runs a project's hooks only in a trusted folder, and {} does not "
                                     "trust {}",
                                     shown(places.gemini_folders, places), root->string()),
                         fmt::format("run `/permissions trust {}` in `gemini`", root->string())};
  }
  if (agent == "copilot" && root) {
    if (copilot_trusts(*root, places)) {
      return std::nullopt;
    }
    return UntrustedHook{
        name, file.string(),
        fmt::format("Copilot CLI ignores .github/hooks/ in a folder that is not in trustedFolders of {}",
                    shown(places.copilot_config, places)),
        fmt::format("start `copilot` in {} and trust the folder when it asks", root->string())};
  }
  // Reached by agents without a trust rule here, and by Gemini's and Copilot's user files, which
  // come without a root.
  return std::nullopt;
}

std::vector<UntrustedHook> untrusted_hooks(const std::optional<fs::path>& checkout, const TrustPlaces& places) {
  std::vector<UntrustedHook> out;
  for (std::string_view agent : k_hook_agents) {
    const HookSettings& settings = hook_settings(agent);
    // An agent without an event has a plugin file instead of a list of entries, so there is
    // nothing to look up in it.
    if (settings.event.empty()) {
      continue;
    }
    std::vector<std::pair<fs::path, std::optional<fs::path>>> files;
    const std::string_view user = settings.user_file.substr(2); // after "~/"
    // Without a home the joined path would be relative and would name a file under the current
    // folder.
    if (!places.home.empty()) {
      files.emplace_back(places.home / user, std::nullopt);
    }
    if (checkout) {
      files.emplace_back(*checkout / settings.project_file, *checkout);
    }
    for (const auto& [file, root] : files) {
      const std::string text = text_of(file);
      if (text.empty()) {
        continue;
      }
      // Installed when removing it would change something.
      Result<SettingsEdit, std::string> removed = remove_vantle_hook(settings, text);
      // Only the outcome of the edit is used and nothing is written back. Settings that cannot be
      // edited are passed over without a message.
      if (!removed || removed->kind == SettingsEdit::Kind::unchanged) {
        continue;
      }
      if (std::optional<UntrustedHook> hook = untrusted_hook(agent, file, root, places)) {
        out.push_back(std::move(*hook));
      }
    }
  }
  return out;
}

// The reason and the fix are set inside one sentence, so both must be phrases without a closing
// full stop; the newline is included.
std::string trust_line(const UntrustedHook& hook) {
  return fmt::format("note: it does not run yet: {}; to trust it, {}\n", hook.reason, hook.fix);
}

} // namespace vantle
