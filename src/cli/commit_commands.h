// `vantle state` and `vantle wait` on a commit reference.
#pragma once

#include "cli/commands.h"
#include "store/commit_record.h"
#include "store/ref_types.h"
#include "util/json.h"

namespace vantle {

// `vantle state` and `vantle wait` for a text that has one of the commit
// forms: parse it with the commands' resolver (a parse error is the message
// for `run`) and go on below.
CommandResult commit_state(const StateArgs& args, const Config& config, Io& io);
CommandResult commit_wait(const WaitArgs& args, const Config& config, Io& io);

// Shows what the daemon knows of the commit (one line, or JSON), after
// asking the daemon to watch it; waits up to 90 seconds for a record when
// there is none or a fresh one was asked for. 4 without data or when GitHub
// refused the commit (with its reason), 2 when GitHub has no such commit.
CommandResult commit_state(const CommitRef& commit, const StateArgs& args, const Config& config, Io& io);

// Blocks until one of the commit conditions (checks, green, deployed,
// change) holds (0) or can no longer be reached (3), or the timeout (1); 4
// when the daemon is not polling or GitHub refuses the commit, 2 for an
// unknown condition or an unknown commit. Keeps the commit watched while it waits and releases it at the end.
CommandResult commit_wait(const CommitRef& commit, const WaitArgs& args, const Config& config, Io& io);

// The commit record as `state --json` shows it (with the --workflow filter),
// or null when it holds no summary yet.
Json commit_state_json(const CommitRecord& record, const std::optional<std::string>& filter);

} // namespace vantle
