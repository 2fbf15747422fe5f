// `vantle wait` as a front end of the wait engine: the terminal's status
// line, the answer on standard output or error, the exit status.
#pragma once

#include "cli/commands.h"
#include "wait/engine.h"

namespace vantle {

// Checks the daemon, registers the item on its watch list (a list nobody can
// read stops the command) and runs the wait, showing its progress on a
// terminal; `request.conditions` are parsed already. Returns the answer's
// status.
CommandResult wait_command(const WaitRequest& request, Io& io);

} // namespace vantle
