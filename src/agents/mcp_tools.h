// The tools `vantle mcp` offers: the state of a PR or commit, the PRs
// tracked, watch and unwatch, the daemon's status, and wait. Each answers
// from the same command code as the command line, with the same words: the
// command line hands its bodies in through `McpCommands`.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agents/mcp_protocol.h"
#include "store/config.h"
#include "util/io.h"
#include "util/result.h"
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

// The command bodies the tools answer from, as the command line runs them:
// each writes what the command prints on `io` and returns its exit status,
// or an error message that the command line would print as "vantle: {}"
// with status 2.
class McpCommands {
public:
  virtual ~McpCommands() = default;
  // `vantle state REF --json`, with `fresh` also --fresh.
  virtual Result<int, std::string> state(const std::string& ref, bool fresh, Io& io) = 0;
  // `vantle list --json`, with --ready and --all as given.
  virtual Result<int, std::string> list(bool ready, bool all, Io& io) = 0;
  // `vantle watch REF...` and `vantle unwatch REF...`.
  virtual Result<int, std::string> watch(const std::vector<std::string>& refs, Io& io) = 0;
  virtual Result<int, std::string> unwatch(const std::vector<std::string>& refs, Io& io) = 0;
  // `vantle status --json`.
  virtual Result<int, std::string> status(Io& io) = 0;
};

struct McpToolSettings {
  double max_wait = k_mcp_default_max_wait;
  double progress_every = k_mcp_progress_every;
};

class VantleTools final : public McpTools {
public:
  VantleTools(const Config& config, Clock& clock, McpWaiter& waiter, McpCommands& commands,
              McpToolSettings settings = {});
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
  McpCommands& m_commands;
  McpToolSettings m_settings;
};

// The body of `vantle mcp [--max-wait SECONDS]` on the given commands:
// serves the tools on standard input and output until the input ends, with
// the wait engine on `io`'s clock and change notification; returns 0.
Result<int, std::string> run_mcp(double max_wait, McpCommands& commands, const Config& config, Io& io);

} // namespace vantle
