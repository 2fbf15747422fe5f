// The escapes of JSON strings, shared by the strict reader and the record
// readers that scan files directly, and the writer of compact JSON texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantle {

// Reads one escape of a JSON string from `text` at `pos`, just past its
// backslash, appends what it stands for to `out` (a \u escape as UTF-8, a
// surrogate pair as one scalar value) and moves `pos` past it. False, with
// `pos` somewhere inside, for anything JSON does not allow: an unknown
// letter, fewer than four hex digits, a surrogate without its other half.
bool read_json_escape(std::string_view text, std::size_t& pos, std::string& out);

// Appends `text`, which must be valid UTF-8, as a JSON string, byte for byte
// as the document library writes it: quote, backslash and the control
// characters escaped (\b \f \n \r \t, the others as \u00xx), every other
// byte as it is.
void append_json_string(std::string& out, std::string_view text);

} // namespace vantle
