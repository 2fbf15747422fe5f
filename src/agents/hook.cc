#include "agents/hook.h"

#include "agents/poll_loops.h"

namespace vantle {
namespace {

constexpr std::string_view k_refusal_head =
    "Don't poll GitHub in a loop: every agent shares one rate limit. vantle already watches PRs for you, at no "
    "API cost per agent:\n"
    "  vantle wait <pr> --until done|green|checks|merged|review|change [--timeout 3600]\n"
    "  vantle wait <owner/repo@sha> --until checks|green|deployed [--env production] [--workflow NAME]\n"
    "  vantle state <pr>      (current state, instant)\n"
    "  vantle list --ready    (your PRs ready to merge)\n"
    "<pr> can be a URL, owner/repo#N";
constexpr std::string_view k_refusal_tail =
    ", a nickname like 'backend #2814', or a number in this repo. Run it in the background (or ScheduleWakeup) if "
    "you need to keep working. One-off reads like `gh pr view` without a loop are fine.";

} // namespace

const std::string& refusal_text() {
  static const std::string text = std::string(k_refusal_head) + std::string(k_refusal_tail);
  return text;
}

std::string refusal_text(const std::vector<std::string>& hosts) {
  if (hosts.empty() || (hosts.size() == 1 && hosts.front() == "github.com")) {
    return refusal_text();
  }
  std::string text(k_refusal_head);
  text += " (on " + hosts.front() + ")";
  for (std::size_t i = 1; i < hosts.size(); ++i) {
    text += ", " + hosts[i] + "/owner/repo#N";
  }
  return text + std::string(k_refusal_tail);
}

std::optional<std::string> check_command(std::string_view command, const std::vector<std::string>& hosts) {
  if (command.find("VANTLE_ALLOW=1") != std::string_view::npos) {
    return std::nullopt;
  }
  if (polls_github(command, hosts)) {
    return refusal_text(hosts);
  }
  return std::nullopt;
}

} // namespace vantle
