#include "cli/not_built.h"

namespace vantle {

CommandResult cmd_hook(const std::string&, const Config&, Io&) { return not_built("hook"); }

} // namespace vantle
