// The agent hook: the whole `vantle hook AGENT` body of every agent fed
// arbitrary standard input against a healthy daemon, and the command test
// alone on raw bytes. The hook always exits with status 0 and prints its
// allowance or one deny answer in the agent's form, the latter only for a
// shell command that the command test refuses.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <unistd.h>

#include "agents/hook.h"
#include "agents/hook_agents.h"
#include "agents/hook_commands.h"
#include "agents/hook_protocol.h"
#include "fuzz/support.h"
#include "store/json_file.h"
#include "store/paths.h"
#include "util/json.h"
#include "wait/health.h"

namespace {

constexpr double k_now = 1'700'000'000.0;

class TextOutput final : public vantle::Output {
public:
  void write(std::string_view text) override { m_text.append(text); }
  const std::string& text() const { return m_text; }

private:
  std::string m_text;
};

class FixedClock final : public vantle::Clock {
public:
  double now() override { return k_now; }
  double monotonic() override { return k_now; }
  void sleep(double) override {}
};

class BytesInput final : public vantle::Input {
public:
  explicit BytesInput(std::string bytes) : m_bytes(std::move(bytes)) {}
  std::optional<std::string> read_all() override { return m_bytes; }

private:
  std::string m_bytes;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace vantle;
  fuzz::isolate_environment();
  // A daemon that has just polled, with this process as its pid, so the
  // hook goes on to judge the command.
  const Json status = {{"pid", ::getpid()}, {"last_poll_ok", k_now}, {"last_poll_done", k_now}};
  fuzz::require(write_json_atomic(daemon_status_path(), status).ok(), "daemon.json is written");
  fuzz::require(daemon_healthy(300, k_now), "the daemon counts as healthy");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantle;
  const std::string_view bytes = fuzz::as_text(data, size);

  const std::optional<std::string> direct = check_command(bytes);
  fuzz::require(!direct || *direct == refusal_text(), "a refusal is the refusal text");

  const std::optional<Json> request = parse_json_strict(bytes);
  for (std::string_view agent : k_hook_agents) {
    const HookProtocol& protocol = *find_hook_protocol(agent);
    TextOutput out;
    TextOutput err;
    FixedClock clock;
    BytesInput input{std::string(bytes)};
    Io io{out, err, clock, input};
    const Result<int, std::string> status = run_hook(std::string(agent), Config{}, io);
    fuzz::require(status.ok() && *status == 0, "the hook always exits with status 0");
    fuzz::require(err.text().empty(), "the hook writes nothing on standard error");
    if (out.text() == hook_allowance(protocol)) {
      continue;
    }
    const std::string reason =
        agent == "gemini" ? refusal_text() + "\n" + std::string(k_gemini_heartbeat_note) : refusal_text();
    fuzz::require(out.text() == hook_denial(protocol, reason), "an answer is the agent's denial");
    fuzz::require(out.text().back() == '\n' && parse_json_strict(out.text()).has_value(), "one JSON line");
    fuzz::require(request.has_value(), "only a readable request is denied");
    const std::optional<std::string> command = shell_command(protocol, *request);
    fuzz::require(command.has_value(), "only a shell call is denied");
    fuzz::require(check_command(*command).has_value(), "only a refused command is denied");
  }
  return 0;
}
