// JSON helpers shared by every unit: the truthy test, path lookup, the exact
// text forms the system writes, and a strict reader.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace vantle {

// Objects keep their keys in ascending byte order: maps, command output and
// events. Records written in declared field order use OrderedJson.
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// True for anything but null, false, a zero number, and an empty string,
// array or object.
bool truthy(const Json& value);

// Walks object members by name and array elements by decimal index text
// ("0"); any step that does not fit yields null. Never throws.
const Json& json_at(const Json& value, std::initializer_list<std::string_view> path);

// The text as a JSON string, or null when absent.
Json text_or_null(const std::optional<std::string>& text);

// The string if the value is one, otherwise nothing.
std::optional<std::string> json_text(const Json& value);

// Two-space pretty form without a final newline; compact form without any
// white space. Invalid UTF-8 in strings is replaced, never thrown on.
std::string to_pretty(const Json& value);
std::string to_pretty(const OrderedJson& value);
std::string to_compact(const Json& value);
std::string to_compact(const OrderedJson& value);

// Decides whether an object at the given member path (names of the enclosing
// members from the top; "[]" for an array element) may repeat a member name,
// the later one winning. The top-level object has the empty path.
using DuplicatePolicy = std::function<bool(const std::vector<std::string>& path)>;

// Parses exactly one JSON document (white space around it allowed). Absent on
// any syntax error, on a NUL byte anywhere, or on a member name repeated in
// an object that the policy does not allow to repeat (none without policy).
std::optional<Json> parse_json_strict(std::string_view text, const DuplicatePolicy& allow_duplicates = {});

// The same reader, naming what it refused and where ("invalid JSON at byte
// 513: nested deeper than 512 levels"). Its depth limit keeps a document of
// ten million "[" as cheap to refuse as a short one.
Result<Json, std::string> parse_json_checked(std::string_view text, const DuplicatePolicy& allow_duplicates = {});

// The deepest nesting of arrays and objects the strict reader accepts.
inline constexpr int k_json_max_depth = 512;

// A JSON integer as signed 64 bits: as it is, or INT64_MAX for a larger
// unsigned one. Absent for a fraction and anything that is not a number.
std::optional<std::int64_t> json_int64(const Json& value);

// Lenient time: any JSON number as signed 64 bits. Integers as json_int64
// reads them, floats truncate toward zero and clamp. Absent for anything
// that is not a number.
std::optional<std::int64_t> lenient_time(const Json& value);

} // namespace vantle
