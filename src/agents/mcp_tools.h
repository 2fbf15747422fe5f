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

namespace vantle {

// The longest a wait call runs by default before it answers "still waiting":
// under the 60 seconds after which the usual MCP client gives up on a call.
inline constexpr double k_mcp_default_max_wait = 50;
// How often a wait reports progress to a client that asked for it.
inline constexpr double k_mcp_progress_every = 5;

// One wait as the tool asks for it.
struct McpWaitRequest {
  std::string ref;
  std::string until;
  std::string env = "production";
  std::optional<std::string> workflow;
  double timeout = 0;
};

// How one wait ended: the command's exit status and its words.
struct McpWaitAnswer {
  int status = 0;
  // What the command printed on standard output and standard error.
  std::string out;
  std::string err;
};

// Runs one wait. `progress` is called every few seconds with the seconds
// waited so far; the wait returns soon once `cancelled` is set.
class McpWaiter {
public:
  virtual ~McpWaiter() = default;
  virtual McpWaitAnswer wait(const McpWaitRequest& request, const std::atomic<bool>& cancelled,
                             const std::function<void(double waited)>& progress) = 0;
};

// The wait of `vantle wait`, run in memory with the call's time limit.
std::unique_ptr<McpWaiter> command_waiter(const Config& config, Clock& clock);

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
