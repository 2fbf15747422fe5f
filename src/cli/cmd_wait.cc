#include "cli/not_built.h"

namespace vantle {

CommandResult cmd_wait(const WaitArgs&, const Config&, Io&) { return not_built("wait"); }

} // namespace vantle
