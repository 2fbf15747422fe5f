// The first word of a command line: `help`, a command, or a typo of one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vantle {

// The arguments as the parser should see them: `vantle help` becomes
// `vantle --help` and `vantle help COMMAND` becomes `vantle COMMAND --help`.
// A first word (or a word after `help`) that is not one of `commands` is the
// error "unknown command '{word}' (did you mean '{command}'?)", with the
// commands it most likely meant, or with a pointer to `vantle --help` when
// none is close. Arguments that begin with an option are left as they are.
Result<std::vector<std::string>, std::string> resolve_command_word(const std::vector<std::string>& arguments,
                                                                   const std::vector<std::string>& commands);

// The commands a typo may have meant, in the order given: all those it is
// the beginning of, else the nearest within two edits (ignoring ASCII case,
// a swap of neighbours counting as one) and within half the typo's length.
std::vector<std::string> suggest_commands(std::string_view typo, const std::vector<std::string>& commands);

// The long options a mistyped one ("--raedy") may have meant among `names`
// ("--ready", "--all"), by the same rules on the words after the dashes;
// nothing for a short option or a text that is no option.
std::vector<std::string> suggest_options(std::string_view typo, const std::vector<std::string>& names);

// "; did you mean '--ready'?" for the mistyped long options of `arguments`
// (those not among `names`, an "=value" ignored), one "'--all' for '--al'"
// each when there are several; empty when none is close to a name.
std::string option_suggestions(const std::vector<std::string>& arguments, const std::vector<std::string>& names);

} // namespace vantle
