#include "util/regex.h"

#include <pcre2.h>

namespace vantle {
namespace {

// Enough for every legitimate command and reference (about a megabyte of
// ordinary text before the match); a backtracking explosion stops here
// instead of hanging. About a fifth of a second of work.
constexpr std::uint32_t k_match_limit = 10'000'000;
constexpr std::uint32_t k_depth_limit = 100'000;

struct ThreadMatchContext {
  pcre2_match_context* context = nullptr;

  ThreadMatchContext() {
    context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context, k_match_limit);
    pcre2_set_depth_limit(context, k_depth_limit);
  }
  ~ThreadMatchContext() { pcre2_match_context_free(context); }
};

pcre2_match_context* thread_context() {
  thread_local ThreadMatchContext ctx;
  return ctx.context;
}

// PCRE2 applies its match limit to each start position of an unanchored
// search, so a pattern that scans to the end of the subject from each of n
// starts costs n^2 steps however low the limit. The search is therefore run
// as one anchored match that skips ahead lazily and then resets the match
// start (\K): the same leftmost match with the same groups, and one limit
// for all of it.
std::string anchored_search_form(const std::string& pattern) { return "\\A[\\s\\S]*?\\K(?:" + pattern + ")"; }

// True when a ")" of the pattern closes a group the pattern never opened: on
// its own such a pattern does not compile, but inside the search form it
// would close the wrapper's group and compile into something else. Knows
// escapes, \Q...\E and character classes; a ")" in an extended-mode "#"
// comment is taken for a real one (the pattern is refused, never misread).
bool closes_outside(std::string_view p) {
  int depth = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size() && p[i + 1] == 'Q') {
      const std::size_t end = p.find("\\E", i + 2);
      i = end == std::string_view::npos ? p.size() : end + 1;
    } else if (c == '\\') {
      ++i;
    } else if (c == '[') {
      std::size_t j = i + 1;
      j += j < p.size() && p[j] == '^';
      j += j < p.size() && p[j] == ']'; // a "]" first is a literal
      while (j < p.size() && p[j] != ']') {
        if (p[j] == '\\') {
          ++j;
        } else if (p.compare(j, 2, "[:") == 0) {
          const std::size_t end = p.find(":]", j + 2);
          j = end == std::string_view::npos ? j : end + 1;
        }
        ++j;
      }
      i = j;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth < 0) {
      return true;
    }
  }
  return false;
}

} // namespace

Regex::Regex(std::string pattern, bool multiline) : m_pattern(std::move(pattern)), m_multiline(multiline) {}

Regex::~Regex() { pcre2_code_free(static_cast<pcre2_code*>(m_code)); }

void Regex::compile() const {
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (m_multiline) {
    options |= PCRE2_MULTILINE;
  }
  if (closes_outside(m_pattern)) {
    return;
  }
  int error = 0;
  PCRE2_SIZE offset = 0;
  const std::string wrapped = anchored_search_form(m_pattern);
  m_code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(wrapped.data()), wrapped.size(), options, &error, &offset, nullptr);
}

bool Regex::compiled() const {
  std::call_once(m_once, [this] { compile(); });
  return m_code != nullptr;
}

std::optional<Regex::Match> Regex::search(std::string_view subject) const {
  if (!compiled()) {
    return std::nullopt;
  }
  auto* code = static_cast<pcre2_code*>(m_code);
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
  if (!data) {
    return std::nullopt;
  }
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, data.get(),
                             thread_context());
  if (rc <= 0) {
    return std::nullopt; // no match, a limit, ill-formed UTF-8, or an error
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  const std::uint32_t pairs = pcre2_get_ovector_count(data.get());
  Match match;
  match.groups.resize(pairs);
  for (std::uint32_t i = 0; i < pairs; ++i) {
    const PCRE2_SIZE begin = ovector[2 * i];
    const PCRE2_SIZE end = ovector[2 * i + 1];
    if (begin != PCRE2_UNSET && end >= begin) {
      match.groups[i] = subject.substr(begin, end - begin);
    }
  }
  return match;
}

std::string regex_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}/#-").find(c) != std::string_view::npos) {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

} // namespace vantle
