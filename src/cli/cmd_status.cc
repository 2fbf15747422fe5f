#include "cli/not_built.h"

namespace vantle {

CommandResult cmd_status(const Config&, Io&) { return not_built("status"); }

} // namespace vantle
