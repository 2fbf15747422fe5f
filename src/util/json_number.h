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

// The fast form of both for the commonest number: when the number at `pos`
// is a non-negative integer of at most 18 digits (no fraction, exponent or
// sign; fits 63 bits), sets `value`, moves `pos` past it and returns true.
// Otherwise returns false with `pos` unchanged: the number is read the
// general way (scan_json_number, then json_number_value), which gives the
// same value for every number this takes.
bool scan_small_json_integer(std::string_view text, std::size_t& pos, std::uint64_t& value);

// The value of a number text scan_json_number took, as the document library
// reads it: an integer that fits 64 bits (signed when negative), else a
// double; one too small for a double is zero, one too large is refused.
using JsonNumber = std::variant<std::int64_t, std::uint64_t, double>;
std::optional<JsonNumber> json_number_value(std::string_view number);

} // namespace vantle
