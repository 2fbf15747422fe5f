#include "util/text.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <utf8proc.h>

namespace vantle {
namespace {

TEST(Text, TrimUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode("  a b \t\n"), "a b");
  EXPECT_EQ(trim_unicode("\u00a0\u3000x\u2028\u205f"), "x");
  EXPECT_EQ(trim_unicode("\u200bx"), "\u200bx"); // zero width space is not white space
  EXPECT_EQ(trim_unicode("   "), "");
  EXPECT_EQ(trim_unicode("é"), "é");
  EXPECT_EQ(trim_unicode("x\xff "), "x\xff");
}

TEST(Text, FullLowerCasing) {
  EXPECT_EQ(to_lower_unicode("Web-APP"), "web-app");
  EXPECT_EQ(to_lower_unicode("\u0130stanbul"), "i\u0307stanbul");
  EXPECT_EQ(to_lower_unicode("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2"); // final sigma
  EXPECT_EQ(to_lower_unicode("\u03a3\u039f"), "\u03c3\u03bf");                         // not final
  EXPECT_EQ(to_lower_unicode("\u039f\u03a3 \u039f"), "\u03bf\u03c2 \u03bf");           // end of a word
  EXPECT_EQ(to_lower_unicode("\u00c9COLE"), "\u00e9cole");
  EXPECT_EQ(to_lower_unicode("A\xffZ"), "a\xffz");
}

TEST(Text, FirstScalarsNeverSplitsACharacter) {
  EXPECT_EQ(first_scalars("héllo", 2), "hé");
  EXPECT_EQ(first_scalars("日本語", 2), "日本");
  EXPECT_EQ(first_scalars("ab", 60), "ab");
  EXPECT_EQ(first_scalars("😀x", 1), "😀");
  EXPECT_EQ(first_scalars("", 3), "");
}

TEST(Text, Utf8Validity) {
  EXPECT_TRUE(is_valid_utf8("plain é 😀"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80")); // a surrogate
  EXPECT_EQ(to_valid_utf8("a\xffz\xc3"), "a\uFFFDz\uFFFD");
}

// Texts from GitHub reach terminals and logs: nothing in them may move the
// cursor, set a title, make a link, break the line or reorder what follows.
TEST(Text, TerminalSafeEscapesControlsAndBidiOnly) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain title é 😀 日本", "plain title é 😀 日本"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},                     // OSC 0 sets the title
      {"\x1b]8;;http://x\x1b\\link", "\\x1b]8;;http://x\\x1b\\link"}, // OSC 8 makes a link
      {"a\x1b[2Jb", "a\\x1b[2Jb"},                                    // CSI 2J clears the screen
      {"production\nstaging: deployed OK", "production\\x0astaging: deployed OK"},
      {"a\rb\tc", "a\\x0db\\x09c"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"del\x7f", "del\\x7f"},
      {"c1\xc2\x9b"
       "2J",
       "c1\\u009b2J"},
      {"\u202eevil\u202c \u2066x\u2069 \u202a\u202b\u202d\u2067\u2068",
       "\\u202eevil\\u202c \\u2066x\\u2069 \\u202a\\u202b\\u202d\\u2067\\u2068"},
      {"\u200f\u2029ok", "\u200f\u2029ok"}, // marks and separators are not in the list
      {"bad\xff\xc3", "bad\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal_safe(c.in), c.out) << c.in;
  }
}

TEST(Text, SingleLineCutsAndMarksTheCut) {
  EXPECT_EQ(single_line("short\nline", 100), "short\\x0aline");
  EXPECT_EQ(single_line("ééééé", 3), "ééé\u2026");
  EXPECT_EQ(single_line("abc", 3), "abc");
  EXPECT_EQ(single_line(std::string(10'000, '\n'), 5), "\\x0a\\x0a\\x0a\\x0a\\x0a\u2026");
}

// The byte-at-a-time forms that the run-at-a-time ones replaced: every text
// must come out of both alike.
std::size_t reference_scalar_length(std::string_view s, std::size_t pos, char32_t& code) {
  utf8proc_int32_t c = 0;
  const utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                                              static_cast<utf8proc_ssize_t>(s.size() - pos), &c);
  code = static_cast<char32_t>(c);
  return n <= 0 ? 0 : static_cast<std::size_t>(n);
}

std::string reference_terminal_safe(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = 0;
    const std::size_t n = reference_scalar_length(text, pos, c);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++pos;
      continue;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, c < 0x80 ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(text.substr(pos, n));
    }
    pos += n;
  }
  return out;
}

std::string_view reference_first_scalars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    char32_t c = 0;
    const std::size_t length = reference_scalar_length(text, pos, c);
    pos += length == 0 ? 1 : length;
  }
  return text.substr(0, pos);
}

// Every byte value, and characters of every length, at every place in texts
// of up to twenty bytes (more than two of the eight-byte blocks).
std::vector<std::string> texts_with_one_odd_part() {
  std::vector<std::string> parts = {"\u00e9", "\u0085", "\u202e", "\u2069", "\U0001f600", "\xc3", "\xe2\x80"};
  for (int b = 0; b < 256; ++b) {
    parts.emplace_back(1, static_cast<char>(b));
  }
  std::vector<std::string> texts;
  for (std::size_t length = 0; length <= 20; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const std::string& part : parts) {
        std::string text(length, 'a');
        text.insert(at, part);
        texts.push_back(std::move(text));
      }
    }
  }
  return texts;
}

TEST(Text, TerminalSafeAndFirstScalarsAgreeWithTheByteAtATimeForms) {
  for (const std::string& text : texts_with_one_odd_part()) {
    SCOPED_TRACE(text);
    ASSERT_EQ(terminal_safe(text), reference_terminal_safe(text));
    std::string out = "kept ";
    append_terminal_safe(out, text);
    ASSERT_EQ(out, "kept " + reference_terminal_safe(text));
    for (const std::size_t count : {0, 1, 7, 8, 9, 15, 60}) {
      ASSERT_EQ(first_scalars(text, count), reference_first_scalars(text, count)) << count;
    }
  }
}

} // namespace
} // namespace vantle
