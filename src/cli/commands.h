// The command bodies and their arguments. Each body returns an exit status,
// or an error message that `run` prints as "vantle: {}" with status 2.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "store/config.h"
#include "util/io.h"
#include "util/result.h"
#include "wait/wait_request.h" // WaitArgs

namespace vantle {

using CommandResult = Result<int, std::string>;

struct StateArgs {
  std::string pr;
  bool json = false;
  bool fresh = false;
  std::optional<std::string> workflow;
};

struct ListArgs {
  bool ready = false;
  bool all = false;
  bool json = false;
};

CommandResult cmd_state(const StateArgs& args, const Config& config, Io& io);
CommandResult cmd_wait(const WaitArgs& args, const Config& config, Io& io);
CommandResult cmd_watch(const std::vector<std::string>& refs, const Config& config, Io& io);
CommandResult cmd_unwatch(const std::vector<std::string>& refs, const Config& config, Io& io);
CommandResult cmd_list(const ListArgs& args, const Config& config, Io& io);
// Text for people, or with `json` one compact object for agents; 0 when the
// daemon is healthy, else 4.
CommandResult cmd_status(bool json, const Config& config, Io& io);
CommandResult cmd_daemon(bool once, const Config& config, Io& io);
// `vantle mcp [--max-wait SECONDS]`: serves the MCP tools on standard input
// and output until the input ends; returns 0.
CommandResult cmd_mcp(double max_wait, const Config& config, Io& io);
CommandResult cmd_install_launchd(const Config& config, Io& io);
CommandResult cmd_install_systemd(const Config& config, Io& io);
// Prints the completion script of one shell ("bash", "zsh" or "fish").
int cmd_completion(const std::string& shell, Io& io);

} // namespace vantle
