// JSON numbers, shared by the strict document reader, the record reader that
// scans files directly and the text reader the settings editors use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace vantle {

// Moves `pos` past the number that begins there by JSON's grammar
// (-?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?). False, with `pos`
// somewhere inside, when none begins there or it is cut short.
bool scan_json_number(std::string_view text, std::size_t& pos);

// The value of a number text scan_json_number took, as the document library
// reads it: an integer that fits 64 bits (signed when negative), else a
// double; one too small for a double is zero, one too large is refused.
using JsonNumber = std::variant<std::int64_t, std::uint64_t, double>;
std::optional<JsonNumber> json_number_value(std::string_view number);

} // namespace vantle
