#include "cli/commit_commands.h"

#include "cli/not_built.h"

namespace vantle {

CommandResult commit_state(const StateArgs&, const Config&, Io&) { return not_built("state"); }

CommandResult commit_wait(const WaitArgs&, const Config&, Io&) { return not_built("wait"); }

} // namespace vantle
