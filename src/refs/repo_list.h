// The repositories cloned under the clone roots, and the commands' resolver.
#pragma once

#include <map>
#include <string>

#include "refs/resolver.h"
#include "store/config.h"

namespace vantle {

// Lower-case repository name -> owner/name, from repos.json when it is at
// most six hours old, usable and not empty; otherwise rebuilt by scanning the
// clone roots three levels deep and written back. `now` is Unix seconds.
std::map<std::string, std::string> repository_list(const Config& config, double now);

// Aliases and repositories lower-cased (the later duplicate wins) and git
// detection of the working directory.
RefResolver build_resolver(const Config& config, double now);

} // namespace vantle
