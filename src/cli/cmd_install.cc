#include "cli/not_built.h"

namespace vantle {

CommandResult cmd_install_launchd(const Config&, Io&) { return not_built("install-launchd"); }
CommandResult cmd_install_systemd(const Config&, Io&) { return not_built("install-systemd"); }

} // namespace vantle
