// The settings files that `vantle install-hook` edits: arbitrary bytes as
// every agent's file. The reader agrees with the strict JSON reader on what
// is JSON and what it holds; adding vantle's entry gives a file that reads,
// holds the entry once and loses nothing; removing it gives back the file
// byte for byte when nothing had to be emptied.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "agents/hook_agents.h"
#include "agents/hook_settings.h"
#include "fuzz/support.h"
#include "util/json.h"
#include "util/json_text.h"

namespace {

using vantle::Json;
using vantle::JsonTextNode;

// The values the node stands for, numbers read by the strict reader.
Json to_json(const JsonTextNode& node, std::string_view text) {
  switch (node.kind) {
  case JsonTextNode::Kind::object: {
    Json out = Json::object();
    for (const vantle::JsonTextMember& member : node.members) {
      out[member.name] = to_json(member.value, text);
    }
    return out;
  }
  case JsonTextNode::Kind::array: {
    Json out = Json::array();
    for (const JsonTextNode& element : node.elements) {
      out.push_back(to_json(element, text));
    }
    return out;
  }
  case JsonTextNode::Kind::string:
    return node.string;
  default:
    return vantle::parse_json_strict(text.substr(node.begin, node.end - node.begin)).value_or(Json("unreadable"));
  }
}

bool has_vantle_entry(const vantle::HookSettings& settings, const std::string& text) {
  auto again = vantle::add_vantle_hook(settings, text);
  return again.ok() && again->kind == vantle::SettingsEdit::Kind::unchanged;
}

// Whether the file's list for the agent holds something already, so that a
// removal leaves it (and "hooks") in place.
bool list_in_use(const vantle::HookSettings& settings, std::string_view text) {
  auto root = vantle::parse_json_text(text, settings.comments);
  const vantle::JsonTextMember* hooks = root ? root->member("hooks") : nullptr;
  const vantle::JsonTextMember* list = hooks != nullptr ? hooks->value.member(settings.event) : nullptr;
  return list != nullptr && !list->value.elements.empty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantle;
  const std::string_view text = fuzz::as_text(data, size);

  auto strict = parse_json_text(text, false);
  const std::optional<Json> reference = parse_json_strict(text);
  fuzz::require(strict.ok() == reference.has_value(), "both readers take the same texts");
  if (strict) {
    fuzz::require(to_json(*strict, text) == *reference, "both readers read the same values");
    fuzz::require(parse_json_text(text, true).ok(), "a text without comments reads with comments allowed");
  }

  for (std::string_view agent : k_hook_agents) {
    const HookSettings& settings = hook_settings(agent);
    if (settings.event.empty()) {
      continue; // OpenCode's file is a plugin
    }
    auto added = add_vantle_hook(settings, text);
    if (!added || added->kind != SettingsEdit::Kind::changed) {
      continue;
    }
    // A byte-order mark is kept as it was, and read past as the installer does.
    std::string_view written = added->text;
    if (written.starts_with("\xEF\xBB\xBF")) {
      written.remove_prefix(3);
    }
    auto reread = parse_json_text(written, settings.comments);
    fuzz::require(reread.ok(), "the new file reads");
    fuzz::require(has_vantle_entry(settings, added->text), "the new file holds vantle's entry");
    auto removed = remove_vantle_hook(settings, added->text);
    fuzz::require(removed.ok() && removed->kind != SettingsEdit::Kind::unchanged, "the entry can be removed");
    if (removed->kind == SettingsEdit::Kind::changed) {
      fuzz::require(!has_vantle_entry(settings, removed->text), "no entry is left after removal");
      std::string_view left = removed->text;
      if (left.starts_with("\xEF\xBB\xBF")) {
        left.remove_prefix(3);
      }
      fuzz::require(parse_json_text(left, settings.comments).ok(), "the file reads after removal");
    }
    if (list_in_use(settings, text)) {
      fuzz::require(removed->kind == SettingsEdit::Kind::changed && removed->text == text,
                    "removal gives back the file");
    }
  }
  return 0;
}
