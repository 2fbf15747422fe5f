#include "cli/not_built.h"

namespace vantle {

CommandResult cmd_daemon(bool, const Config&, Io&) { return not_built("daemon"); }

} // namespace vantle
