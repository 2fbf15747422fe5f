#include "util/result.h"

#include <cstring>

#include <fmt/format.h>

namespace vantle {

OsError os_error(std::string_view what, int errnum) {
  return OsError{fmt::format("{}: {}", what, std::strerror(errnum))};
}

} // namespace vantle
