// Agents that run a hook only once the user trusts it (Codex CLI always;
// Codex CLI and Gemini CLI for a project's files; Copilot CLI for a folder's
// .github/hooks), and what their own files say about vantle's hook.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

// An installed hook of vantle's that the agent will not run yet.
struct UntrustedHook {
  std::string agent;  // "codex"
  std::string file;   // the settings file that registers it
  std::string reason; // why the agent skips it: "Codex CLI has no trust record for it"
  std::string fix;    // what trusts it: "start `codex` and trust it in /hooks"
};

// Where the agents keep their trust records, from the environment (HOME,
// CODEX_HOME, GEMINI_CLI_TRUSTED_FOLDERS_PATH); tests build their own.
struct TrustPlaces {
  std::filesystem::path home;
  std::filesystem::path codex_config;    // ~/.codex/config.toml
  std::filesystem::path gemini_folders;  // ~/.gemini/trustedFolders.json
  std::filesystem::path gemini_settings; // ~/.gemini/settings.json
  std::filesystem::path copilot_config;  // ~/.copilot/config.json
};
TrustPlaces trust_places();
TrustPlaces trust_places(const std::filesystem::path& home);

// Whether the agent would skip vantle's hook registered in `file` (the
// user's own with `root` empty, else the file of the checkout at `root`),
// as far as the agent's files tell; nothing when it runs it, or when the
// agent needs no trust.
std::optional<UntrustedHook> untrusted_hook(std::string_view agent, const std::filesystem::path& file,
                                            const std::optional<std::filesystem::path>& root,
                                            const TrustPlaces& places);

// Every hook of vantle's in the agents' user files and, with `checkout`, in
// that checkout's project files, that its agent will not run yet.
std::vector<UntrustedHook> untrusted_hooks(const std::optional<std::filesystem::path>& checkout,
                                           const TrustPlaces& places);

// The one line install-hook prints after installing for the agent when the
// agent will not run the hook yet ("note: ... ; to trust it: ...\n").
std::string trust_line(const UntrustedHook& hook);

} // namespace vantle
