// What a mistyped word may have meant, for commands, options and the keys of
// the configuration file alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// The words a typo may have meant, in the order given: all those it is the
// beginning of, else the nearest within two edits (ignoring ASCII case, a
// swap of neighbours counting as one) and within half the typo's length.
std::vector<std::string> suggest_words(std::string_view typo, const std::vector<std::string>& words);

// "'list'", "'state' or 'status'", "'a', 'b' or 'c'".
std::string quoted_choices(const std::vector<std::string>& words);

} // namespace vantle
