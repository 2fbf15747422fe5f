#include "util/text.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(to_lower_unicode("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");       // final sigma
  EXPECT_EQ(to_lower_unicode("\u03a3\u039f"), "\u03c3\u03bf");                             // not final
  EXPECT_EQ(to_lower_unicode("\u039f\u03a3 \u039f"), "\u03bf\u03c2 \u03bf");               // end of a word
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

} // namespace
} // namespace vantle
