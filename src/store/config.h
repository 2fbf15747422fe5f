// The configuration file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "util/result.h"

namespace vantle {

struct Config {
  std::string search = "is:pr is:open author:@me";
  std::int64_t interval = 60;
  std::int64_t discover_every = 180;
  std::int64_t wait_interval = 10; // the fast lane's; 0 or less turns it off
  std::vector<std::string> clone_roots;
  std::map<std::string, std::string> aliases; // nickname as written -> target
  std::vector<std::string> merge_states = {"CLEAN", "HAS_HOOKS"};
};

// $VANTLE_CONFIG, else $XDG_CONFIG_HOME/vantle/config.toml when that variable
// is an absolute path, else ~/.config/vantle/config.toml.
std::string config_path();

// The defaults with the file merged in. A missing file gives the defaults;
// an unreadable one "cannot read {path}: {error}", a malformed one
// "bad config {path}: {reader's message with line and column}". Keys of the
// wrong type fall back silently.
Result<Config> load_config();

} // namespace vantle
