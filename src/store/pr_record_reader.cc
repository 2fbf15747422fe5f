#include "store/pr_record_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/json.h"
#include "util/json_escape.h"
#include "util/json_number.h"
#include "util/text.h"
#include "util/time.h"

namespace vantle {
namespace {

// The member names an object's reader knows, in the order the record
// writer writes them, each kept as the writer spells it: quoted, with its
// colon ("\"state\":"). Where the next member's name is written so, it is
// compared in place, sixteen bytes at once, and only a name written
// otherwise (escaped, spaced, unknown, out of order) is scanned and looked up.
struct NameToken {
  alignas(16) std::array<char, 32> text{}; // the quoted name and the colon, zero-padded
  std::size_t size = 0;
  std::uint32_t head_mask = 0; // the bits of the first 16 bytes that count
};

template <std::size_t N> class Known {
public:
  static_assert(N <= 32, "one bit per name in a 32-bit set");
  using Token = NameToken;

  consteval explicit Known(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
      Token& t = m_tokens[i];
      const std::string_view name = names[i];
      if (name.size() + 3 > t.text.size()) {
        throw "a known name is too long"; // not a constant expression: the build fails
      }
      t.text[0] = '"';
      for (std::size_t j = 0; j < name.size(); ++j) {
        t.text[j + 1] = name[j];
      }
      t.text[name.size() + 1] = '"';
      t.text[name.size() + 2] = ':';
      t.size = name.size() + 3;
      t.head_mask = t.size >= 16 ? 0xFFFFu : (1u << t.size) - 1;
    }
  }

  const Token& operator[](std::size_t i) const { return m_tokens[i]; }

  // The index of `name`, or -1. Compared byte by byte: GCC's -O1 (the
  // ThreadSanitizer build) takes a memcmp of the token's bytes for an
  // overread of its array.
  int find(std::string_view name) const {
    for (std::size_t i = 0; i < N; ++i) {
      const Token& token = m_tokens[i];
      if (token.size - 3 != name.size()) {
        continue;
      }
      std::size_t same = 0;
      while (same < name.size() && token.text[same + 1] == name[same]) {
        ++same;
      }
      if (same == name.size()) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

private:
  std::array<Token, N> m_tokens{};
};

// A member that is none of the known names.
constexpr int k_other = -1;

constexpr Known<0> k_no_names{std::array<std::string_view, 0>{}};
constexpr Known<7> k_record_names{{"ref", "fetched_at", "missing", "refused", "summary", "failing", "closed_seen_at"}};
enum RecordName : int { k_ref, k_fetched_at, k_missing, k_refused, k_summary, k_failing, k_closed_seen_at };
constexpr Known<15> k_summary_names{{"state", "draft", "checks", "review", "approved_head", "mergeable", "merge_state",
                                     "head", "base", "reviews", "title", "url", "required", "merge_queue",
                                     "left_merge_queue"}};
enum SummaryName : int {
  k_state,
  k_draft,
  k_checks,
  k_review,
  k_approved_head,
  k_mergeable,
  k_merge_state,
  k_head,
  k_base,
  k_reviews,
  k_title,
  k_url,
  k_required,
  k_merge_queue,
  k_left_merge_queue
};
constexpr Known<8> k_failing_names{
    {"name", "conclusion", "url", "required", "title", "summary", "annotations", "run_id"}};
enum FailingName : int {
  k_failing_name,
  k_failing_conclusion,
  k_failing_url,
  k_failing_required,
  k_failing_title,
  k_failing_summary,
  k_failing_annotations,
  k_failing_run_id
};
constexpr Known<4> k_queue_names{{"state", "position", "estimated", "enqueued_at"}};
enum QueueName : int { k_queue_state, k_queue_position, k_queue_estimated, k_queue_enqueued_at };
constexpr Known<3> k_annotation_names{{"level", "where", "message"}};
enum AnnotationName : int { k_level, k_where, k_message };
constexpr Known<2> k_refusal_names{{"message", "at"}};
enum RefusalName : int { k_refusal_message, k_refusal_at };

constexpr bool has(std::uint32_t seen, int name) { return (seen & (1u << name)) != 0; }

// `text` into `out`, whose memory is reused when it is large enough: the
// general assign (which allows `text` to lie inside `out`) costs a record
// read a tenth of its time. `text` never lies inside `out` here.
void assign_text(std::string& out, std::string_view text) {
  out.clear();
  out.append(text.data(), text.size());
}

// A pull reader over the bytes of one record. Every member the record type
// has is read into it directly; every other value is checked by the same
// rules as the strict document reader and dropped. Any fault, of syntax or
// of a member's type, ends the read: either way the record is refused.
class Reader {
public:
  // The buffers a read needs, kept from one read to the next on a thread.
  struct Scratch {
    std::string text;
    std::vector<std::string_view> names;
    std::deque<std::string> decoded_names;
  };

  Reader(std::string_view text, Scratch& scratch)
      : m_text(text), m_scratch(scratch.text), m_names(scratch.names), m_decoded_names(scratch.decoded_names) {
    m_names.clear();
    m_decoded_names.clear();
  }

  bool record(PrRecord& out) {
    skip_space();
    if (!at('{')) {
      return false; // not an object (or not JSON at all): refused alike
    }
    // `out` may hold an earlier record, whose memory is reused: what the
    // text leaves unset is set to its default here or after the read.
    out.ref.clear();
    out.fetched_at = 0;
    out.missing = false;
    out.closed_seen_at.reset();
    std::uint32_t seen = 0;
    const bool read = members(0, k_record_names, seen, [&](int name) {
      switch (name) {
      case k_ref:
        return text(out.ref);
      case k_fetched_at:
        return time(out.fetched_at, 1);
      case k_missing:
        return flag(out.missing);
      case k_refused:
        return refusal(out.refused);
      case k_summary:
        return summary(out.summary);
      case k_failing:
        return failing(out.failing);
      case k_closed_seen_at: {
        std::int64_t at = 0;
        bool number = false;
        if (!time(at, 1, &number)) {
          return false;
        }
        if (number) {
          out.closed_seen_at = at;
        }
        return true;
      }
      default:
        return skip(1);
      }
    });
    if (!read) {
      return false;
    }
    skip_space();
    if (m_pos != m_text.size()) {
      return false;
    }
    if (!has(seen, k_refused)) {
      out.refused.reset();
    }
    if (!has(seen, k_summary)) {
      out.summary = Summary();
    }
    if (!has(seen, k_failing)) {
      out.failing.clear();
    }
    // A refusal alone has no summary; a file that also holds the failing
    // checks keeps them.
    out.has_summary = has(seen, k_summary) || has(seen, k_failing) || !out.refused;
    return true;
  }

private:
  static constexpr int k_max_depth = k_json_max_depth;
  // Up to this many members each name is checked against the ones before it
  // as it is read; the names of a larger object are sorted at its end.
  static constexpr std::size_t k_checked_names = 32;
  // The bytes that end the plain run of a string.
  static constexpr auto k_stops = [] {
    std::array<bool, 256> stops{};
    for (int c = 0; c < 0x20; ++c) {
      stops[static_cast<std::size_t>(c)] = true;
    }
    stops['"'] = true;
    stops['\\'] = true;
    return stops;
  }();

  // The white space JSON allows between tokens.
  static constexpr auto k_spaces = [] {
    std::array<bool, 256> spaces{};
    spaces[' '] = true;
    spaces['\n'] = true;
    spaces['\r'] = true;
    spaces['\t'] = true;
    return spaces;
  }();

  bool at_end() const { return m_pos >= m_text.size(); }
  char peek() const { return m_text[m_pos]; }
  bool at(char c) const { return !at_end() && peek() == c; }

  // White space: most calls find none, one space (after a colon) or a line
  // break and an indent of up to seven spaces, and return without a call.
  [[gnu::always_inline]] void skip_space() {
    const char* const p = m_text.data() + m_pos;
    const auto left = static_cast<std::size_t>(m_text.size() - m_pos);
    if (left == 0) {
      return;
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c > ' ') {
      return; // every byte above the space is a token's
    }
    if constexpr (std::endian::native == std::endian::little) {
      if (left > 8) {
        if (c == ' ' && static_cast<unsigned char>(p[1]) > ' ') {
          ++m_pos;
          return;
        }
        if (c == '\n') {
          std::uint64_t word = 0;
          std::memcpy(&word, p + 1, sizeof word);
          word ^= 0x2020202020202020u; // a space is a zero byte
          if (word != 0) {
            const auto indent = static_cast<std::size_t>(__builtin_ctzll(word) / 8);
            if (static_cast<unsigned char>(p[1 + indent]) > ' ') {
              m_pos += 1 + indent;
              return;
            }
          }
        }
      }
    }
    if (k_spaces[c]) {
      skip_space_run();
    }
  }

  // A run of white space, sixteen bytes at a time where the machine has
  // SSE2: the files are indented.
  [[gnu::noinline]] void skip_space_run() {
    const char* p = m_text.data() + m_pos;
    const char* const end = m_text.data() + m_text.size();
#if defined(__SSE2__)
    while (end - p >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i spaces = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
          _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))));
      const auto others = ~static_cast<unsigned>(_mm_movemask_epi8(spaces)) & 0xFFFFu;
      if (others != 0) {
        m_pos = static_cast<std::size_t>(p + __builtin_ctz(others) - m_text.data());
        return;
      }
      p += 16;
    }
#endif
    while (p != end && k_spaces[static_cast<unsigned char>(*p)]) {
      ++p;
    }
    m_pos = static_cast<std::size_t>(p - m_text.data());
  }

  bool literal(std::string_view word) {
    if (m_text.substr(m_pos, word.size()) != word) {
      return false;
    }
    m_pos += word.size();
    return true;
  }

  // Reads an object whose "{" is next, handing each member to `member` as
  // the index of its name in `known` (or k_other), the reader at its value;
  // `seen` gets the bit of every known name read. Repeated names refuse the
  // object, as in the document reader.
  template <std::size_t N, class Member>
  bool members(int depth, const Known<N>& known, std::uint32_t& seen, Member&& member) {
    if (depth > k_max_depth) {
      return false;
    }
    ++m_pos; // the "{"
    seen = 0;
    const std::size_t first_name = m_names.size();
    std::uint64_t hashes = 0;
    std::size_t next = 0; // the known name the writer writes next
    skip_space();
    if (at('}')) {
      ++m_pos;
      return true;
    }
    for (;;) {
      skip_space();
      int name = k_other;
      for (std::size_t i = next; i < N; ++i) {
        if (token_in_place(known[i])) {
          name = static_cast<int>(i);
          break;
        }
      }
      if (name == k_other) {
        if (!at('"')) {
          return false;
        }
        std::string_view text;
        if (!name_text(text)) {
          return false;
        }
        name = known.find(text);
        if (name == k_other) {
          // Another name: checked against the other names before it.
          if (!name_new(first_name, hashes, text)) {
            return false;
          }
          m_names.push_back(text);
        }
        skip_space();
        if (!at(':')) {
          return false;
        }
        ++m_pos;
      }
      if (name != k_other) {
        const std::uint32_t bit = 1u << name;
        if ((seen & bit) != 0) {
          return false;
        }
        seen |= bit;
        next = static_cast<std::size_t>(name) + 1;
      }
      skip_space();
      if (at_end() || !member(name)) {
        return false;
      }
      skip_space();
      if (at(',')) {
        ++m_pos;
        continue;
      }
      if (!at('}')) {
        return false;
      }
      ++m_pos;
      const bool distinct = m_names.size() - first_name <= k_checked_names || names_distinct(first_name);
      m_names.resize(first_name);
      return distinct;
    }
  }

  // Whether the text at the reader is `token`, a known name as the writer
  // writes it; if so the reader moves past it (to the value's white space).
  [[gnu::always_inline]] bool token_in_place(const NameToken& token) {
    const char* const p = m_text.data() + m_pos;
    const auto left = static_cast<std::size_t>(m_text.size() - m_pos);
#if defined(__SSE2__)
    if (left < 16) {
      return false; // the rest of the text is read the general way
    }
    const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i want = _mm_load_si128(reinterpret_cast<const __m128i*>(token.text.data()));
    const auto equal = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(got, want)));
    if ((equal & token.head_mask) != token.head_mask) {
      return false;
    }
    if (token.size > 16 && (left < token.size || std::memcmp(p + 16, token.text.data() + 16, token.size - 16) != 0)) {
      return false;
    }
#else
    if (left < token.size || std::memcmp(p, token.text.data(), token.size) != 0) {
      return false;
    }
#endif
    m_pos += token.size;
    return true;
  }

  // Reads an array whose "[" is next, `element` reading each element.
  template <class Element> bool elements(int depth, Element&& element) {
    if (depth > k_max_depth) {
      return false;
    }
    ++m_pos; // the "["
    skip_space();
    if (at(']')) {
      ++m_pos;
      return true;
    }
    for (;;) {
      skip_space();
      if (at_end() || !element()) {
        return false;
      }
      skip_space();
      if (at(',')) {
        ++m_pos;
        continue;
      }
      if (!at(']')) {
        return false;
      }
      ++m_pos;
      return true;
    }
  }

  // Whether `name` differs from the names before it in the object whose
  // names begin at `first`, for the first k_checked_names names: only a name
  // whose hash bit is already set in `hashes` is compared with the others.
  // Past those the object's names are sorted once it ends.
  [[gnu::always_inline]] bool name_new(std::size_t first, std::uint64_t& hashes, std::string_view name) const {
    const auto begin = m_names.begin() + static_cast<std::ptrdiff_t>(first);
    if (static_cast<std::size_t>(m_names.end() - begin) >= k_checked_names) {
      return true;
    }
    const std::size_t n = name.size();
    const std::size_t hash =
        (n + (n == 0 ? 0 : static_cast<unsigned char>(name[0]) * 3u + static_cast<unsigned char>(name[n - 1]) * 5u)) &
        63;
    const std::uint64_t bit = std::uint64_t{1} << hash;
    if ((hashes & bit) != 0 && std::find(begin, m_names.end(), name) != m_names.end()) {
      return false;
    }
    hashes |= bit;
    return true;
  }

  // Whether the names of an object with more than k_checked_names names,
  // from `first`, are all distinct: n log n, not n squared.
  bool names_distinct(std::size_t first) {
    const auto begin = m_names.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = m_names.end();
    std::sort(begin, end);
    return std::adjacent_find(begin, end) == end;
  }

  // Scans the plain run of a string from m_pos: up to a quote, a backslash
  // or a control character. Returns whether a byte above 0x7F was seen.
  // Sixteen bytes at a time where the machine has SSE2 (every x86-64), then
  // byte by byte for the rest.
  bool scan_plain() {
    const char* p = m_text.data() + m_pos;
    const char* const end = m_text.data() + m_text.size();
    unsigned high = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // A byte at most 0x1F is its own minimum with 0x1F (unsigned).
      const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                         _mm_cmpeq_epi8(_mm_min_epu8(bytes, control), bytes));
      const auto stop_mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
      const auto high_mask = static_cast<unsigned>(_mm_movemask_epi8(bytes));
      if (stop_mask != 0) {
        const int first = __builtin_ctz(stop_mask);
        high |= high_mask & ((1u << first) - 1);
        m_pos = static_cast<std::size_t>(p + first - m_text.data());
        return high != 0;
      }
      high |= high_mask;
      p += 16;
    }
    high = high != 0 ? 0x80 : 0;
#endif
    while (p != end) {
      const auto c = static_cast<unsigned char>(*p);
      if (k_stops[c]) {
        break;
      }
      high |= c;
      ++p;
    }
    m_pos = static_cast<std::size_t>(p - m_text.data());
    return (high & 0x80) != 0;
  }

  // A string whose quote is next, as a view into the text when it has no
  // escapes (`view`), else decoded into `decoded`. UTF-8 or refused.
  [[gnu::always_inline]] bool string_view_or(std::string_view& view, std::string& decoded, bool& escaped) {
    ++m_pos; // the opening quote
    const std::size_t start = m_pos;
    const bool high = scan_plain();
    if (at('"')) {
      view = m_text.substr(start, m_pos - start);
      ++m_pos;
      escaped = false;
      return !high || is_valid_utf8(view);
    }
    m_pos = start - 1;
    escaped = true;
    return string_into(decoded);
  }

  // A member name: a view into the text when it has no escapes, else kept
  // decoded for the rest of the read.
  [[gnu::always_inline]] bool name_text(std::string_view& name) {
    bool escaped = false;
    if (!string_view_or(name, m_scratch, escaped)) {
      return false;
    }
    if (escaped) {
      m_decoded_names.push_back(m_scratch);
      name = m_decoded_names.back();
    }
    return true;
  }

  // A string value kept in `out`.
  bool value_text(std::string& out) {
    std::string_view view;
    bool escaped = false;
    if (!string_view_or(view, out, escaped)) {
      return false;
    }
    if (!escaped) {
      assign_text(out, view);
    }
    return true;
  }

  // A string value checked and dropped.
  bool skip_text() {
    std::string_view view;
    bool escaped = false;
    return string_view_or(view, m_scratch, escaped);
  }

  bool escape(std::string& out) { return read_json_escape(m_text, m_pos, out); }

  // A string whose quote is next, decoded into `out`; UTF-8 or refused.
  bool string_into(std::string& out) {
    ++m_pos; // the opening quote
    const std::size_t start = m_pos;
    bool ascii = !scan_plain();
    out.assign(m_text.data() + start, m_pos - start);
    bool plain = true;
    for (;;) {
      if (at_end()) {
        return false;
      }
      const char c = m_text[m_pos];
      if (c == '"') {
        ++m_pos;
        return (ascii && plain) || is_valid_utf8(out);
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        return false;
      }
      ++m_pos;
      if (c == '\\') {
        plain = false;
        if (!escape(out)) {
          return false;
        }
      } else {
        out.push_back(c);
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      }
    }
  }

  // A number by the document reader's rules, as its lenient time.
  bool number(std::int64_t& time) {
    const std::size_t start = m_pos;
    // A time as the writer writes it, without the general reading.
    if (std::uint64_t small = 0; scan_small_json_integer(m_text, m_pos, small)) {
      time = static_cast<std::int64_t>(small);
      return true;
    }
    if (!scan_json_number(m_text, m_pos)) {
      return false;
    }
    const std::optional<JsonNumber> value = json_number_value(m_text.substr(start, m_pos - start));
    if (!value) {
      return false;
    }
    constexpr auto k_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (const auto* u = std::get_if<std::uint64_t>(&*value)) {
      time = *u > k_max ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(*u);
    } else if (const auto* i = std::get_if<std::int64_t>(&*value)) {
      time = *i;
    } else {
      time = saturating_i64(std::get<double>(*value));
    }
    return true;
  }

  // Any value, checked and dropped.
  bool skip(int depth) {
    if (depth > k_max_depth || at_end()) {
      return false;
    }
    switch (peek()) {
    case '{': {
      std::uint32_t seen = 0;
      return members(depth, k_no_names, seen, [this, depth](int) { return skip(depth + 1); });
    }
    case '[':
      return elements(depth, [this, depth] { return skip(depth + 1); });
    case '"':
      return skip_text();
    case 't':
      return literal("true");
    case 'f':
      return literal("false");
    case 'n':
      return literal("null");
    default: {
      std::int64_t ignored = 0;
      return number(ignored);
    }
    }
  }

  // The typed members, as RecordFields reads them.

  // A string; anything else rejects.
  bool text(std::string& out) { return at('"') && value_text(out); }
  // A string or null.
  bool optional_text(std::optional<std::string>& out) {
    if (at('n')) {
      out.reset();
      return literal("null");
    }
    if (!at('"')) {
      return false;
    }
    std::string_view view;
    bool escaped = false;
    if (!string_view_or(view, m_scratch, escaped)) {
      return false;
    }
    const std::string_view value = escaped ? std::string_view(m_scratch) : view;
    if (out) {
      assign_text(*out, value); // the earlier record's memory
    } else {
      out.emplace(value); // made at its size: no empty string to grow
    }
    return true;
  }
  bool flag(bool& out) {
    if (at('t')) {
      out = true;
      return literal("true");
    }
    if (at('f')) {
      out = false;
      return literal("false");
    }
    return false;
  }
  // Any number as whole seconds; anything else is checked and ignored.
  bool time(std::int64_t& out, int depth, bool* is_number = nullptr) {
    const char c = peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
      if (is_number != nullptr) {
        *is_number = true;
      }
      return number(out);
    }
    if (is_number != nullptr) {
      *is_number = false;
    }
    return skip(depth);
  }

  // true, false or null (absent); anything else rejects.
  bool optional_flag(std::optional<bool>& out) {
    if (at('n')) {
      out.reset();
      return literal("null");
    }
    bool value = false;
    if (!flag(value)) {
      return false;
    }
    out = value;
    return true;
  }
  // Any number as whole seconds; anything else is checked and absent.
  bool optional_time(std::optional<std::int64_t>& out, int depth) {
    std::int64_t value = 0;
    bool is_number = false;
    if (!time(value, depth, &is_number)) {
      return false;
    }
    if (is_number) {
      out = value;
    } else {
      out.reset();
    }
    return true;
  }

  // The PR's merge-queue entry: an object, or null (absent).
  bool merge_queue(std::optional<MergeQueueEntry>& out) {
    if (at('n')) {
      out.reset();
      return literal("null");
    }
    if (!at('{')) {
      return false;
    }
    MergeQueueEntry entry;
    std::uint32_t seen = 0;
    const bool read = members(2, k_queue_names, seen, [&](int name) {
      switch (name) {
      case k_queue_state:
        return optional_text(entry.state);
      case k_queue_position:
        return optional_time(entry.position, 3);
      case k_queue_estimated:
        return optional_time(entry.estimated, 3);
      case k_queue_enqueued_at:
        return optional_text(entry.enqueued_at);
      default:
        return skip(3);
      }
    });
    if (!read) {
      return false;
    }
    out = std::move(entry);
    return true;
  }

  // A failing check run's annotations: an array of objects.
  bool annotations(std::vector<Annotation>& out) {
    if (!at('[')) {
      return false;
    }
    out.clear();
    return elements(3, [&] {
      if (!at('{')) {
        return false;
      }
      Annotation& a = out.emplace_back();
      std::uint32_t seen = 0;
      return members(4, k_annotation_names, seen, [&](int name) {
        switch (name) {
        case k_level:
          return text(a.level);
        case k_where:
          return text(a.where);
        case k_message:
          return text(a.message);
        default:
          return skip(5);
        }
      });
    });
  }

  bool refusal(std::optional<Refusal>& out) {
    if (at('n')) {
      out.reset();
      return literal("null");
    }
    if (!at('{')) {
      return false;
    }
    Refusal refusal;
    std::uint32_t seen = 0;
    const bool read = members(1, k_refusal_names, seen, [&](int name) {
      switch (name) {
      case k_refusal_message:
        return text(refusal.message);
      case k_refusal_at:
        return time(refusal.at, 2);
      default:
        return skip(2);
      }
    });
    if (!read) {
      return false;
    }
    out = std::move(refusal);
    return true;
  }

  bool summary(Summary& s) {
    if (!at('{')) {
      return false;
    }
    // `s` may hold an earlier record's summary: the plain members start at
    // their defaults, and an optional one the text does not hold is reset
    // at the end (its memory is reused when it does).
    s.draft = false;
    s.approved_head = false;
    s.head.clear();
    std::uint32_t seen = 0;
    const bool read = members(1, k_summary_names, seen, [&](int name) {
      switch (name) {
      case k_state:
        return optional_text(s.state);
      case k_draft:
        return flag(s.draft);
      case k_checks:
        return optional_text(s.checks);
      case k_review:
        return optional_text(s.review);
      case k_approved_head:
        return flag(s.approved_head);
      case k_mergeable:
        return optional_text(s.mergeable);
      case k_merge_state:
        return optional_text(s.merge_state);
      case k_head:
        return text(s.head);
      case k_base:
        return optional_text(s.base);
      case k_reviews:
        return reviews(s.reviews);
      case k_title:
        return optional_text(s.title);
      case k_url:
        return optional_text(s.url);
      case k_required:
        return optional_text(s.required);
      case k_merge_queue:
        return merge_queue(s.merge_queue);
      case k_left_merge_queue:
        return optional_text(s.left_merge_queue);
      default:
        return skip(2);
      }
    });
    if (!read) {
      return false;
    }
    const auto reset = [&](SummaryName member, auto& field) {
      if (!has(seen, member)) {
        field.reset();
      }
    };
    reset(k_state, s.state);
    reset(k_checks, s.checks);
    reset(k_review, s.review);
    reset(k_mergeable, s.mergeable);
    reset(k_merge_state, s.merge_state);
    reset(k_base, s.base);
    reset(k_title, s.title);
    reset(k_url, s.url);
    reset(k_required, s.required);
    reset(k_merge_queue, s.merge_queue);
    reset(k_left_merge_queue, s.left_merge_queue);
    if (!has(seen, k_reviews)) {
      s.reviews.clear();
    }
    return true;
  }

  // Read into the list's own strings, an earlier record's memory reused.
  bool reviews(std::vector<std::string>& out) {
    if (!at('[')) {
      return false;
    }
    std::size_t count = 0;
    const bool read = elements(2, [&] {
      if (!at('"')) {
        return false;
      }
      if (count == out.size()) {
        out.emplace_back();
      }
      return value_text(out[count++]);
    });
    if (!read) {
      return false;
    }
    out.resize(count);
    return true;
  }

  bool failing(std::vector<Failing>& out) {
    if (!at('[')) {
      return false;
    }
    // Read into the list's own entries, an earlier record's memory reused:
    // what an entry's text leaves unset is reset.
    std::size_t count = 0;
    const bool read = elements(1, [&] {
      if (!at('{')) {
        return false;
      }
      if (count == out.size()) {
        out.emplace_back();
      }
      Failing& f = out[count++];
      f.name.clear();
      f.required.reset();
      f.run_id.reset();
      std::uint32_t seen = 0;
      const bool entry = members(2, k_failing_names, seen, [&](int name) {
        switch (name) {
        case k_failing_name:
          return text(f.name);
        case k_failing_conclusion:
          return optional_text(f.conclusion);
        case k_failing_url:
          return optional_text(f.url);
        case k_failing_required:
          return optional_flag(f.required);
        case k_failing_title:
          return optional_text(f.title);
        case k_failing_summary:
          return optional_text(f.summary);
        case k_failing_annotations:
          return annotations(f.annotations);
        case k_failing_run_id:
          return optional_time(f.run_id, 3);
        default:
          return skip(3);
        }
      });
      if (!has(seen, k_failing_conclusion)) {
        f.conclusion.reset();
      }
      if (!has(seen, k_failing_url)) {
        f.url.reset();
      }
      if (!has(seen, k_failing_title)) {
        f.title.reset();
      }
      if (!has(seen, k_failing_summary)) {
        f.summary.reset();
      }
      if (!has(seen, k_failing_annotations)) {
        f.annotations.clear();
      }
      return entry;
    });
    if (!read) {
      return false;
    }
    out.resize(count);
    return true;
  }

  std::string_view m_text;
  std::size_t m_pos = 0;
  std::string& m_scratch;
  std::vector<std::string_view>& m_names;
  // Names with escapes, decoded; a deque never moves its elements.
  std::deque<std::string>& m_decoded_names;
};

} // namespace

bool read_pr_record_text(std::string_view text, PrRecord& out) {
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
    return false;
  }
  thread_local Reader::Scratch scratch;
  return Reader(text, scratch).record(out);
}

std::optional<PrRecord> read_pr_record_text(std::string_view text) {
  std::optional<PrRecord> out(std::in_place);
  if (!read_pr_record_text(text, *out)) {
    return std::nullopt;
  }
  return out;
}

} // namespace vantle
