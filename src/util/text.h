// Unicode text helpers on UTF-8 strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantle {

// True when every byte sequence is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Appends the scalar value in UTF-8 (nothing for a value that is not one).
void append_utf8(std::string& out, char32_t c);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// True for the characters with the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// The text without Unicode white space at both ends.
std::string_view trim_unicode(std::string_view text);

// Full Unicode lower-casing: U+0130 becomes "i" and U+0307, a capital sigma
// at the end of a word becomes the final sigma. Ill-formed bytes pass
// through unchanged.
std::string to_lower_unicode(std::string_view text);

// ASCII-only lower-casing, for texts compared as GitHub words or names.
std::string to_lower_ascii(std::string_view text);

// ASCII-only upper-casing.
std::string to_upper_ascii(std::string_view text);

// The first `count` Unicode scalar values of a valid UTF-8 text; never splits
// a character.
std::string_view first_scalars(std::string_view text, std::size_t count);

// A text from outside (GitHub, a state file) as a terminal or a log may show
// it: every C0 and C1 control character, DEL and the bidirectional
// embeddings, overrides and isolates (U+202A-U+202E, U+2066-U+2069) become a
// visible escape, "\x1b" below U+0080 and "\u202e" above; ill-formed bytes
// become U+FFFD. Nothing else changes, so the result is one line that cannot
// move the cursor, set a title, make a link or reorder what follows it.
std::string terminal_safe(std::string_view text);
// terminal_safe(text) appended to `out`.
void append_terminal_safe(std::string& out, std::string_view text);

// terminal_safe of at most the first `count` scalar values, with "…" in
// place of anything cut: one log line of bounded length.
std::string single_line(std::string_view text, std::size_t count);

} // namespace vantle
