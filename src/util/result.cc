#include "util/result.h"

#include <system_error>

#include <fmt/format.h>

namespace vantle {

std::string error_text(int errnum) { return std::generic_category().message(errnum); }

OsError os_error(std::string_view what, int errnum) { return OsError{fmt::format("{}: {}", what, error_text(errnum))}; }

} // namespace vantle
