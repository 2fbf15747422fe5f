// The commit side of `state` and `wait`: what the two commands do when their
// reference names a commit instead of a pull request.
#pragma once

#include "cli/commands.h"

namespace vantle {

// `vantle state` for a text that has one of the commit forms: parses it and
// shows the commit. Returns the exit status, or the error message for `run`.
CommandResult commit_state(const StateArgs& args, const Config& config, Io& io);

// `vantle wait` for a text that has one of the commit forms: parses it and
// blocks until a commit condition holds, cannot be reached or times out.
CommandResult commit_wait(const WaitArgs& args, const Config& config, Io& io);

} // namespace vantle
