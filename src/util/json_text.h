// A JSON text read with the place of every value, and edits made in place:
// whatever an edit does not touch (layout, comments, member order, numbers as
// written) stays byte for byte. For files that people own and edit by hand.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace vantle {

struct JsonTextMember;

// One value of the text and where it stands.
struct JsonTextNode {
  enum class Kind { object, array, string, number, boolean, null };

  Kind kind = Kind::null;
  std::size_t begin = 0;               // first byte of the value
  std::size_t end = 0;                 // one past its last byte
  std::string string;                  // a string's decoded value
  std::vector<JsonTextMember> members; // an object's, in the text's order
  std::vector<JsonTextNode> elements;  // an array's

  // The object's member of that name, or nullptr (also for a non-object).
  const JsonTextMember* member(std::string_view name) const;
};

struct JsonTextMember {
  std::string name;
  std::size_t begin = 0; // the opening quote of the name
  JsonTextNode value;
};

// Where and why a text is not the JSON it should be. Lines and columns count
// from 1; columns in bytes.
struct JsonTextError {
  std::size_t line = 1;
  std::size_t column = 1;
  std::string what;
};

// Parses one JSON document. With `allow_comments`, "//" and "/* */" comments
// count as white space (the JSON-with-comments form); without, they are
// errors. Strict in all else: a member name repeated in one object, a NUL
// byte, ill-formed UTF-8 or a raw control character in a string, a trailing
// comma, or nesting deeper than 512 levels is an error.
Result<JsonTextNode, JsonTextError> parse_json_text(std::string_view text, bool allow_comments);

// The edits. Each takes the text and a node parsed from exactly that text,
// and returns the whole new text. A new item goes last, laid out like its
// neighbours (the container's line breaks and indentation, the file's
// indentation unit and line ending); a removed item takes its separating
// comma along, and an emptied container becomes "[]" or "{}" unless comments
// stand in it.
std::string append_json_element(std::string_view text, const JsonTextNode& array, const OrderedJson& value);
std::string add_json_member(std::string_view text, const JsonTextNode& object, std::string_view name,
                            const OrderedJson& value);
std::string remove_json_element(std::string_view text, const JsonTextNode& array, std::size_t index);
std::string remove_json_member(std::string_view text, const JsonTextNode& object, std::size_t index);

} // namespace vantle
