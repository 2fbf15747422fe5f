// The process entry's one call: parse, load the configuration, dispatch,
// report.
#pragma once

#include <string>
#include <vector>

#include "util/io.h"

namespace vantle {

// The project's version, as the build gives it.
inline constexpr const char* k_version = VANTLE_VERSION;

// Runs one command line (arguments[0] is the program name). Help and version
// go to `out` with status 0, parser errors to `err` with status 2; a body's
// error message is printed as "vantle: {}\n" on `err` with status 2. Never
// ends the process and never writes to the real streams itself.
int run(const std::vector<std::string>& arguments, Io& io);

} // namespace vantle
