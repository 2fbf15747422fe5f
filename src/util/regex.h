// Regular expressions with Unicode \w, \d, \s and \b (PCRE2, UTF and UCP),
// compiled once per process on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

class Regex {
public:
  struct Match {
    // Group 0 is the whole match; a group that did not take part is absent.
    std::vector<std::optional<std::string_view>> groups;
    std::string_view group(std::size_t i) const {
      return i < groups.size() && groups[i] ? *groups[i] : std::string_view();
    }
  };

  // Stores the pattern; nothing is compiled until the first search. A pattern
  // that fails to compile never matches. Patterns run on PCRE2's
  // interpreter: its work can be bounded, JIT-compiled code's cannot, and
  // compiling to machine code would cost a short-lived command more than all
  // its matching.
  explicit Regex(std::string pattern, bool multiline = false);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Leftmost match anywhere in the subject. Ill-formed UTF-8 in the subject
  // never matches; a search that runs into the match limit counts as no
  // match. The limit covers the whole search, not each start position, so a
  // hostile subject of any length can never hang the caller.
  std::optional<Match> search(std::string_view subject) const;

  // Compilation diagnostics, for tests.
  bool compiled() const;

private:
  void compile() const;

  std::string m_pattern;
  bool m_multiline;
  mutable std::once_flag m_once;
  mutable void* m_code = nullptr; // pcre2_code_8*
};

// The pattern text with every character special to a regular expression
// escaped, to match the text literally.
std::string regex_escape(std::string_view text);

} // namespace vantle
