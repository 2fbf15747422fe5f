// Commands whose bodies are not built yet answer with a usage error.
#include <fmt/format.h>

#include "cli/commands.h"

namespace vantle {
namespace {
CommandResult not_built(const char* name) { return fail(fmt::format("{} is not built yet", name)); }
} // namespace

CommandResult cmd_state(const StateArgs&, const Config&, Io&) { return not_built("state"); }
CommandResult cmd_wait(const WaitArgs&, const Config&, Io&) { return not_built("wait"); }
CommandResult cmd_watch(const std::vector<std::string>&, const Config&, Io&) { return not_built("watch"); }
CommandResult cmd_unwatch(const std::vector<std::string>&, const Config&, Io&) { return not_built("unwatch"); }
CommandResult cmd_list(const ListArgs&, const Config&, Io&) { return not_built("list"); }
CommandResult cmd_status(const Config&, Io&) { return not_built("status"); }
CommandResult cmd_daemon(bool, const Config&, Io&) { return not_built("daemon"); }
CommandResult cmd_hook(const std::string&, const Config&, Io&) { return not_built("hook"); }
CommandResult cmd_install_launchd(const Config&, Io&) { return not_built("install-launchd"); }
CommandResult cmd_install_systemd(const Config&, Io&) { return not_built("install-systemd"); }

} // namespace vantle
