#include "util/regex.h"

#include <pcre2.h>

namespace vantle {
namespace {

// Enough for every legitimate command and reference; a backtracking
// explosion stops here instead of hanging.
constexpr std::uint32_t k_match_limit = 10'000'000;
constexpr std::uint32_t k_depth_limit = 100'000;

struct ThreadMatchContext {
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;

  ThreadMatchContext() {
    context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context, k_match_limit);
    pcre2_set_depth_limit(context, k_depth_limit);
    jit_stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
    if (jit_stack != nullptr) {
      pcre2_jit_stack_assign(context, nullptr, jit_stack);
    }
  }
  ~ThreadMatchContext() {
    pcre2_jit_stack_free(jit_stack);
    pcre2_match_context_free(context);
  }
};

pcre2_match_context* thread_context() {
  thread_local ThreadMatchContext ctx;
  return ctx.context;
}

} // namespace

Regex::Regex(std::string pattern, bool multiline) : m_pattern(std::move(pattern)), m_multiline(multiline) {}

Regex::~Regex() { pcre2_code_free(static_cast<pcre2_code*>(m_code)); }

void Regex::compile() const {
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (m_multiline) {
    options |= PCRE2_MULTILINE;
  }
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(m_pattern.data()), m_pattern.size(), options,
                                   &error, &offset, nullptr);
  if (code != nullptr) {
    // JIT is an optimisation: where it is unavailable the interpreter runs.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  }
  m_code = code;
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
    return std::nullopt; // no match, a limit, or an error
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
