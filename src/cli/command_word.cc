#include "cli/command_word.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace vantle {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Edits between two names, ignoring ASCII case; swapping two neighbours
// counts as one edit ("lsit" is one away from "list").
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) {
    d[i][0] = i;
  }
  for (std::size_t j = 0; j <= b.size(); ++j) {
    d[0][j] = j;
  }
  const auto same = [&](std::size_t i, std::size_t j) { return ascii_lower(a[i]) == ascii_lower(b[j]); };
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same(i - 1, j - 1) ? 0 : 1)});
      if (i > 1 && j > 1 && same(i - 1, j - 2) && same(i - 2, j - 1)) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

bool is_command(std::string_view word, const std::vector<std::string>& commands) {
  return std::find(commands.begin(), commands.end(), word) != commands.end();
}

std::string unknown_command(std::string_view word, const std::vector<std::string>& commands) {
  const std::vector<std::string> meant = suggest_commands(word, commands);
  if (meant.empty()) {
    return fmt::format("unknown command '{}' (see `vantle --help`)", word);
  }
  std::string choices = fmt::format("'{}'", meant.front());
  for (std::size_t i = 1; i < meant.size(); ++i) {
    choices += fmt::format("{}'{}'", i + 1 == meant.size() ? " or " : ", ", meant[i]);
  }
  return fmt::format("unknown command '{}' (did you mean {}?)", word, choices);
}

bool is_option(const std::string& argument) { return !argument.empty() && argument.front() == '-'; }

} // namespace

std::vector<std::string> suggest_commands(std::string_view typo, const std::vector<std::string>& commands) {
  std::vector<std::string> prefixed;
  for (const std::string& command : commands) {
    if (!typo.empty() && command.starts_with(typo)) {
      prefixed.push_back(command);
    }
  }
  if (!prefixed.empty()) {
    return prefixed;
  }
  std::optional<std::string> best;
  std::size_t best_distance = std::min<std::size_t>(2, typo.size() / 2) + 1;
  for (const std::string& command : commands) {
    if (const std::size_t distance = edit_distance(typo, command); distance < best_distance) {
      best = command;
      best_distance = distance;
    }
  }
  return best ? std::vector<std::string>{*best} : std::vector<std::string>{};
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
  const auto choices = [](const std::vector<std::string>& meant) {
    std::string out = fmt::format("'{}'", meant.front());
    for (std::size_t i = 1; i < meant.size(); ++i) {
      out += fmt::format("{}'{}'", i + 1 == meant.size() ? " or " : ", ", meant[i]);
    }
    return out;
  };
  if (typos.empty()) {
    return "";
  }
  if (typos.size() == 1) {
    return fmt::format("; did you mean {}?", choices(typos.front().second));
  }
  std::string out = "; did you mean ";
  for (std::size_t i = 0; i < typos.size(); ++i) {
    out += fmt::format("{}{} for '{}'", i == 0 ? "" : ", ", choices(typos[i].second), typos[i].first);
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
