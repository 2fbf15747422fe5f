/*
 * Cuts the text from the left, so "a,,b" gives "a", "" and "b", and an empty text gives one empty
 * piece.
 */
#include "wait/conditions.h"

#include "util/text.h"

namespace vantle {

std::vector<std::string> split_conditions(std::string_view until) {
  std::vector<std::string> pieces;
  for (;;) {
    const std::size_t comma = until.find(',');
    pieces.emplace_back(trim_unicode(until.substr(0, comma)));
    if (comma == std::string_view::npos) {
      return pieces;
    }
    until.remove_prefix(comma + 1);
  }
}

} // namespace vantle
