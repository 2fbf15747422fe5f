#include "cli/not_built.h"

namespace vantle {

CommandResult cmd_list(const ListArgs&, const Config&, Io&) { return not_built("list"); }

} // namespace vantle
