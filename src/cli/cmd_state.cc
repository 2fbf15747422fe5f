#include "cli/not_built.h"

namespace vantle {

CommandResult cmd_state(const StateArgs&, const Config&, Io&) { return not_built("state"); }

} // namespace vantle
