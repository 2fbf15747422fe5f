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
  // Seconds between the change checks of awaited items (at least; more
  // items lengthen it); 0 or less turns them off.
  std::int64_t change_check_interval = 2;
  std::vector<std::string> clone_roots;
  std::map<std::string, std::string> aliases; // nickname as written -> target
  std::vector<std::string> merge_states = {"CLEAN", "HAS_HOOKS"};
  // The GitHub hosts, lower-case, without repeats, never empty; the first is
  // the host of owner/repo#N and of nicknames that name none.
  std::vector<std::string> hosts = {"github.com"};
  // One line for each key the file holds that no version knows, or whose
  // value has the wrong type: "config: unknown key 'intervall' (did you mean
  // 'interval'?)". The file loads all the same.
  std::vector<std::string> warnings;
};

// $VANTLE_CONFIG, else $XDG_CONFIG_HOME/vantle/config.toml when that variable
// is an absolute path, else ~/.config/vantle/config.toml.
std::string config_path();

// The defaults with the file merged in. A missing file gives the defaults;
// an unreadable one "cannot read {path}: {error}", a malformed one
// "bad config {path}: {reader's message with line and column}". Keys of the
// wrong type fall back to their defaults, except `host`: a value that is not
// a host name, or a list of them, is a "bad config" error (a typo there must
// not send the token to another machine). Unknown keys and values of the
// wrong type are named in `warnings`.
Result<Config> load_config();

} // namespace vantle
