#include "agents/hook_trust.h"

#include <gtest/gtest.h>

#include "agents/hook_settings.h"
#include "support/temp.h"

namespace vantle {
namespace {
namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// What `vantle status` lists: only hooks of vantle's that are installed and
// that their agent's files do not trust yet.
TEST(HookTrust, ListsInstalledHooksTheAgentsWillNotRunYet) {
  TempDir dir;
  const fs::path home = dir / "home";
  const fs::path repo = dir / "repo";
  const TrustPlaces places = trust_places(home);
  const auto install = [](const fs::path& file, std::string_view agent) {
    write_file(file, add_vantle_hook(hook_settings(agent), "")->text);
  };
  EXPECT_TRUE(untrusted_hooks(repo, places).empty());

  install(home / ".codex/hooks.json", "codex");
  install(home / ".claude/settings.json", "claude");
  install(repo / ".github/hooks/vantle.json", "copilot");
  install(repo / ".gemini/settings.json", "gemini");
  write_file(home / ".codex/other.json", "{}");
  write_file(repo / ".codex/hooks.json", R"({"hooks": {"PreToolUse": []}})"); // no vantle hook in it

  const struct {
    std::string codex_config;
    std::string copilot_config;
    std::vector<std::string> untrusted; // agent and file, in the order listed
  } cases[] = {
      {"",
       "",
       {"codex " + (home / ".codex/hooks.json").string(), "gemini " + (repo / ".gemini/settings.json").string(),
        "copilot " + (repo / ".github/hooks/vantle.json").string()}},
      {"# reviewed\n[hooks.state.\"" + (home / ".codex/hooks.json").string() +
           ":pre_tool_use:0:0\"]\ntrusted_hash = \"sha256:0a\"\n",
       "{\n  // mine\n  \"trustedFolders\": [\"" + repo.string() + "\"]\n}",
       {"gemini " + (repo / ".gemini/settings.json").string()}},
      // A record without a hash, or for another file, trusts nothing.
      {"[hooks.state.\"" + (home / ".codex/hooks.json").string() +
           ":x\"]\nenabled = true\n"
           "[hooks.state.'/elsewhere/hooks.json:x']\ntrusted_hash = \"sha256:0a\"\n",
       "{\"trustedFolders\": [\"" + (dir / "rep").string() + "\"]}",
       {"codex " + (home / ".codex/hooks.json").string(), "gemini " + (repo / ".gemini/settings.json").string(),
        "copilot " + (repo / ".github/hooks/vantle.json").string()}},
  };
  for (const auto& c : cases) {
    write_file(home / ".codex/config.toml", c.codex_config);
    write_file(home / ".copilot/config.json", c.copilot_config);
    std::vector<std::string> got;
    for (const UntrustedHook& hook : untrusted_hooks(repo, places)) {
      got.push_back(hook.agent + " " + hook.file);
      EXPECT_FALSE(hook.reason.empty());
      EXPECT_FALSE(hook.fix.empty());
      const std::string line = trust_line(hook);
      EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    }
    EXPECT_EQ(got, c.untrusted) << c.codex_config << c.copilot_config;
  }
  // Without a checkout, only the user's files are looked at.
  write_file(home / ".codex/config.toml", "");
  ASSERT_EQ(untrusted_hooks(std::nullopt, places).size(), 1u);
}

} // namespace
} // namespace vantle
