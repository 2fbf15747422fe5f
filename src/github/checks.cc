#include "github/checks.h"

namespace vantle {

bool conclusion_passed(std::string_view conclusion) {
  return conclusion == "SUCCESS" || conclusion == "SKIPPED" || conclusion == "NEUTRAL";
}

bool conclusion_failed(std::string_view conclusion) { return !conclusion.empty() && !conclusion_passed(conclusion); }

} // namespace vantle
