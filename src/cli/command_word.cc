#include "cli/command_word.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/suggest.h"
#include "util/text.h"

namespace vantle {
namespace {

bool is_command(std::string_view word, const std::vector<std::string>& commands) {
  return std::find(commands.begin(), commands.end(), word) != commands.end();
}

std::string unknown_command(std::string_view word, const std::vector<std::string>& commands) {
  const std::vector<std::string> meant = suggest_commands(word, commands);
  if (meant.empty()) {
    return fmt::format("unknown command '{}' (see `vantle --help`)", terminal_safe(word));
  }
  return fmt::format("unknown command '{}' (did you mean {}?)", terminal_safe(word), quoted_choices(meant));
}

bool is_option(const std::string& argument) { return !argument.empty() && argument.front() == '-'; }

} // namespace

std::vector<std::string> suggest_commands(std::string_view typo, const std::vector<std::string>& commands) {
  return suggest_words(typo, commands);
}

std::vector<std::string> suggest_options(std::string_view typo, const std::vector<std::string>& names) {
  if (!typo.starts_with("--") || typo.size() == 2) {
    return {};
  }
  std::vector<std::string> words;
  for (const std::string& name : names) {
    if (name.starts_with("--")) {
      words.push_back(name.substr(2));
    }
  }
  std::vector<std::string> meant = suggest_commands(typo.substr(2), words);
  for (std::string& word : meant) {
    word.insert(0, "--");
  }
  return meant;
}

std::string option_suggestions(const std::vector<std::string>& arguments, const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::vector<std::string>>> typos;
  for (const std::string& argument : arguments) {
    if (argument == "--") {
      break;
    }
    const std::string option = argument.substr(0, argument.find('='));
    if (std::find(names.begin(), names.end(), option) != names.end()) {
      continue;
    }
    if (std::vector<std::string> meant = suggest_options(option, names); !meant.empty()) {
      typos.emplace_back(option, std::move(meant));
    }
  }
  if (typos.empty()) {
    return "";
  }
  if (typos.size() == 1) {
    return fmt::format("; did you mean {}?", quoted_choices(typos.front().second));
  }
  std::string out = "; did you mean ";
  for (std::size_t i = 0; i < typos.size(); ++i) {
    out += fmt::format("{}{} for '{}'", i == 0 ? "" : ", ", quoted_choices(typos[i].second), typos[i].first);
  }
  return out + "?";
}

Result<std::vector<std::string>, std::string> resolve_command_word(const std::vector<std::string>& arguments,
                                                                   const std::vector<std::string>& commands) {
  if (arguments.size() < 2 || is_option(arguments[1])) {
    return arguments;
  }
  const std::string& word = arguments[1];
  if (word == "help") {
    if (arguments.size() == 2 || is_option(arguments[2])) {
      return std::vector<std::string>{arguments[0], "--help"};
    }
    if (!is_command(arguments[2], commands)) {
      return fail(unknown_command(arguments[2], commands));
    }
    return std::vector<std::string>{arguments[0], arguments[2], "--help"};
  }
  if (!is_command(word, commands)) {
    return fail(unknown_command(word, commands));
  }
  return arguments;
}

} // namespace vantle
