#include "cli/not_built.h"

namespace vantle {

CommandResult cmd_watch(const std::vector<std::string>&, const Config&, Io&) { return not_built("watch"); }
CommandResult cmd_unwatch(const std::vector<std::string>&, const Config&, Io&) { return not_built("unwatch"); }

} // namespace vantle
