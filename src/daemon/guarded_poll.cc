/*
 * Turns whatever the body throws into a message, which guarded_poll then returns as a failed poll.
 */
#include "daemon/guarded_poll.h"

#include <exception>

#include <fmt/format.h>

namespace vantle {

std::optional<std::string> run_guarded(const std::function<void()>& body) {
  try {
    body();
    return std::nullopt;
  } catch (const std::exception& e) {
    return fmt::format("panic: {}", e.what());
  } catch (...) {
    return std::string("panic: unknown panic");
  }
}

} // namespace vantle
