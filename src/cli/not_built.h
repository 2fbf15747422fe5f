// The answer of a command whose body has not landed yet.
#pragma once

#include <fmt/format.h>

#include "cli/commands.h"

namespace vantle {

inline CommandResult not_built(const char* name) { return fail(fmt::format("{} is not built yet", name)); }

} // namespace vantle
