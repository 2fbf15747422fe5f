#include "util/suggest.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace vantle {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Edits between two words, ignoring ASCII case; swapping two neighbours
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

} // namespace

std::vector<std::string> suggest_words(std::string_view typo, const std::vector<std::string>& words) {
  std::vector<std::string> prefixed;
  for (const std::string& word : words) {
    if (!typo.empty() && word.starts_with(typo)) {
      prefixed.push_back(word);
    }
  }
  if (!prefixed.empty()) {
    return prefixed;
  }
  std::optional<std::string> best;
  std::size_t best_distance = std::min<std::size_t>(2, typo.size() / 2) + 1;
  for (const std::string& word : words) {
    if (const std::size_t distance = edit_distance(typo, word); distance < best_distance) {
      best = word;
      best_distance = distance;
    }
  }
  return best ? std::vector<std::string>{*best} : std::vector<std::string>{};
}

std::string quoted_choices(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    out += fmt::format("{}'{}'", i == 0 ? "" : i + 1 == words.size() ? " or " : ", ", words[i]);
  }
  return out;
}

} // namespace vantle
