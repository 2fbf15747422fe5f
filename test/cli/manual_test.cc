// The manual page documents the whole command line: a command or option
// added without its entry in man/vantle.1 fails here.
#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/command_line.h"
#include "support/temp.h"

namespace vantle {
namespace {

// The page as plain text: roff's escaped minus becomes "-" and font changes
// disappear. Each ".SS" subsection, keyed by its title, holds the text up to
// the next heading; ".SH" sections likewise.
struct Manual {
  std::map<std::string, std::string> sections;
  std::map<std::string, std::string> subsections;
};

std::string plain(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\\-") == 0) {
      out.push_back('-');
      ++i;
    } else if (text.compare(i, 2, "\\f") == 0 && i + 2 < text.size()) {
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

Manual read_manual() {
  Manual manual;
  std::string* current = nullptr;
  std::istringstream in(plain(test::read_file(VANTLE_MANUAL)));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH ", 0) == 0) {
      current = &manual.sections[line.substr(4)];
    } else if (line.rfind(".SS ", 0) == 0) {
      current = &manual.subsections[line.substr(4)];
    } else if (current != nullptr) {
      *current += line + "\n";
    }
  }
  return manual;
}

// The word stands alone: no letter, digit or dash right before or after it.
bool has_word(const std::string& text, const std::string& word) {
  const auto part_of_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'; };
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool starts = at == 0 || !part_of_word(text[at - 1]);
    const bool ends = at + word.size() == text.size() || !part_of_word(text[at + word.size()]);
    if (starts && ends) {
      return true;
    }
  }
  return false;
}

bool is_help(const ArgumentInfo& argument) {
  return std::find(argument.names.begin(), argument.names.end(), "--help") != argument.names.end();
}

TEST(Manual, DocumentsEveryCommandWithItsArgumentsValuesAndAnExample) {
  const Manual manual = read_manual();
  const CommandLineInfo info = describe_command_line();
  const std::string& synopsis = manual.sections.at("SYNOPSIS");
  for (const CommandInfo& command : info.commands) {
    EXPECT_TRUE(has_word(synopsis, command.name)) << command.name << " is not in the SYNOPSIS";
    const auto section = manual.subsections.find(command.name);
    ASSERT_NE(section, manual.subsections.end()) << command.name << " has no subsection under COMMANDS";
    const std::string& text = section->second;
    EXPECT_NE(text.find("Example"), std::string::npos) << command.name << " has no example";
    for (const ArgumentInfo& argument : command.arguments) {
      if (is_help(argument)) {
        continue; // documented once, under OPTIONS
      }
      for (const std::string& name : argument.names) {
        EXPECT_TRUE(has_word(text, name)) << command.name << " " << name;
      }
      if (!argument.value_name.empty()) {
        EXPECT_TRUE(has_word(text, argument.value_name)) << command.name << " " << argument.value_name;
      }
      for (const std::string& value : argument.values) {
        EXPECT_TRUE(has_word(text, value)) << command.name << " " << value;
      }
    }
  }
  const std::string& options = manual.sections.at("OPTIONS");
  for (const ArgumentInfo& argument : info.options) {
    for (const std::string& name : argument.names) {
      EXPECT_TRUE(has_word(options, name)) << name << " is not under OPTIONS";
    }
  }
}

TEST(Manual, DocumentsNoCommandThatDoesNotExist) {
  const CommandLineInfo info = describe_command_line();
  for (const auto& [title, text] : read_manual().subsections) {
    const bool known = std::any_of(info.commands.begin(), info.commands.end(),
                                   [&](const CommandInfo& command) { return command.name == title; });
    EXPECT_TRUE(known) << "the manual documents '" << title << "', which is no command";
  }
}

TEST(Manual, HasTheSectionsOfAManualPage) {
  const Manual manual = read_manual();
  for (const char* name :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES"}) {
    EXPECT_EQ(manual.sections.count(name), 1u) << name;
  }
  for (const char* status : {".B 0\n", ".B 1\n", ".B 2\n", ".B 3\n", ".B 4\n"}) {
    EXPECT_NE(manual.sections.at("EXIT STATUS").find(status), std::string::npos) << status;
  }
  for (const char* variable : {"VANTLE_HOME", "VANTLE_CONFIG", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "HOME", "PATH",
                               "VANTLE_CALLER", "ZEPHRA_PANE_ID", "TMUX_PANE"}) {
    EXPECT_TRUE(has_word(manual.sections.at("ENVIRONMENT"), variable)) << variable;
  }
}

} // namespace
} // namespace vantle
