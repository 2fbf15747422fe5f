#include "daemon/state.h"

#include "store/json_file.h"
#include "store/paths.h"

namespace vantle {

void status_set(DaemonState& state, std::string_view key, Json value) { state.status[std::string(key)] = std::move(value); }

void status_write(const DaemonState& state) { (void)write_json_atomic(daemon_status_path(), state.status); }

} // namespace vantle
