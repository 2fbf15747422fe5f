// `vantle wait`: a commit reference goes to the commit wait, anything else is
// read as a pull request.
#include "cli/commands.h"

#include "cli/commit_commands.h"
#include "cli/pr_commands.h"
#include "refs/commit_ref.h"
#include "refs/pr_ref.h"
#include "refs/repo_list.h"

namespace vantle {

CommandResult cmd_wait(const WaitArgs& args, const Config& config, Io& io) {
  if (is_commit_ref(args.pr, config.hosts)) {
    return commit_wait(args, config, io);
  }
  Result<PrRef> ref = parse_pr_ref(build_resolver(config, io.clock.now()), args.pr);
  if (!ref) {
    return fail(std::move(ref).error());
  }
  return pr_wait(*ref, args, config, io);
}

} // namespace vantle
