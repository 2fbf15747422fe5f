// `vantle watch` and `vantle unwatch`: requests to the daemon to read, or
// stop reading, PRs its discovery search does not find.
#include "cli/commands.h"

#include "cli/local_files.h"
#include "refs/pr_ref.h"
#include "refs/repo_list.h"
#include "store/events.h"
#include "store/watch_list.h"
#include "util/time.h"

namespace vantle {
namespace {

// Requests from this command are recorded under a fixed name, whoever runs it.
constexpr std::string_view k_requester = "cli";

} // namespace

CommandResult cmd_watch(const std::vector<std::string>& refs, const Config& config, Io& io) {
  const RefResolver resolver = build_resolver(config, io.clock.now());
  for (const std::string& text : refs) {
    Result<PrRef> ref = parse_pr_ref(resolver, text);
    if (!ref) {
      return fail(ref.error());
    }
    if (ListStatus added = watch_pr(*ref, k_requester, saturating_i64(io.clock.now())); !added) {
      return fail(watch_change_failure(added.error()));
    }
    io.out.print("watching {}\n", ref->text());
  }
  touch_nudge();
  return 0;
}

CommandResult cmd_unwatch(const std::vector<std::string>& refs, const Config& config, Io& io) {
  const RefResolver resolver = build_resolver(config, io.clock.now());
  std::vector<PrRef> parsed;
  for (const std::string& text : refs) {
    Result<PrRef> ref = parse_pr_ref(resolver, text);
    if (!ref) {
      return fail(ref.error());
    }
    parsed.push_back(std::move(*ref));
  }
  if (ListStatus removed = unwatch_prs(parsed); !removed) {
    return fail(watch_change_failure(removed.error()));
  }
  return 0;
}

} // namespace vantle
