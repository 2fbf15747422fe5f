// The tools `vantle mcp` offers: the state of a PR or commit, the PRs
// tracked, watch and unwatch, the daemon's status, and wait. Each answers
// from the same command code as the command line, with the same words.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agents/mcp_protocol.h"
#include "cli/commands.h"
#include "store/config.h"
#include "util/io.h"
#include "wait/engine.h"

namespace vantle {

// The longest a wait call runs by default before it answers "still waiting":
// under the 60 seconds after which the usual MCP client gives up on a call.
inline constexpr double k_mcp_default_max_wait = 50;
// How often a wait reports progress to a client that asked for it: after
// the engine's read, at most this often, and on a timer when the engine has
// not read for this long.
inline constexpr double k_mcp_progress_every = 5;

// Runs one wait as `vantle wait` does (the daemon check, the watch entry,
// the engine), showing it through `front`; returns soon once `cancel` is
// set.
class McpWaiter {
public:
  virtual ~McpWaiter() = default;
  virtual WaitAnswer wait(const WaitRequest& request, WaitFrontEnd& front, const WaitCancel& cancel) = 0;
};

// The wait engine on this clock, with change notification when given.
std::unique_ptr<McpWaiter> engine_waiter(Clock& clock, ChangeWatchSource* changes);

struct McpToolSettings {
  double max_wait = k_mcp_default_max_wait;
  double progress_every = k_mcp_progress_every;
};

class VantleTools final : public McpTools {
public:
  VantleTools(const Config& config, Clock& clock, McpWaiter& waiter, McpToolSettings settings = {});
  Json tools() override;
  Json call(McpCall& call) override;
  // state and wait may take long; the others only read or write a file.
  bool slow(const std::string& name) override { return name == "state" || name == "wait"; }

private:
  Json state(McpCall& call);
  Json list(McpCall& call);
  Json watch(McpCall& call, bool add);
  Json status(McpCall& call);
  Json wait(McpCall& call);

  const Config& m_config;
  Clock& m_clock;
  McpWaiter& m_waiter;
  McpToolSettings m_settings;
};

// `vantle mcp [--max-wait SECONDS]`: serves on standard input and output
// until the input ends; returns 0.
CommandResult cmd_mcp(double max_wait, const Config& config, Io& io);

} // namespace vantle
