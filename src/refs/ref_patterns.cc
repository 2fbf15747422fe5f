#include "refs/ref_patterns.h"

#include "refs/pr_ref.h"
#include "util/regex.h"

namespace vantle {

std::string github_host_pattern() { return regex_escape(k_github_host); }

std::string unicode_pattern(std::string_view pattern) {
  std::string out;
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[++i];
      if (next == 'w') {
        out += in_class ? std::string(k_word_chars) : "[" + std::string(k_word_chars) + "]";
      } else if (next == 's') {
        out += k_space;
      } else {
        out += c;
        out += next;
      }
      continue;
    }
    if (c == '[') {
      in_class = true;
    } else if (c == ']') {
      in_class = false;
    }
    out += c;
  }
  return out;
}

RepoName split_target(std::string_view target) {
  const std::size_t slash = target.find('/');
  if (slash == std::string_view::npos) {
    return {std::string(target), std::string()};
  }
  return {std::string(target.substr(0, slash)), std::string(target.substr(slash + 1))};
}

} // namespace vantle
