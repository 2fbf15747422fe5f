#include "cli/service.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "util/executable.h"
#include "util/text.h"

namespace vantle {
namespace {
namespace fs = std::filesystem;

// "{path}" here is the whole PATH assignment, so that it can be quoted as
// one word when it has to be. The user's path variables follow the PATH
// line. A user unit names no network target: a user manager has none that
// orders anything.
constexpr std::string_view k_systemd_head = "[Unit]\n"
                                            "Description=vantle: one GitHub poller for many coding agents\n"
                                            "\n"
                                            "[Service]\n"
                                            "ExecStart={exe} daemon\n"
                                            "Restart=always\n"
                                            "RestartSec=30\n"
                                            "Environment={path}\n";
constexpr std::string_view k_systemd_tail = "Nice=10\n"
                                            "\n"
                                            "[Install]\n"
                                            "WantedBy=default.target\n";

// The user's path variables go between the two parts, inside the
// EnvironmentVariables dictionary after PATH.
constexpr std::string_view k_launchd_head =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\"><dict>\n"
    "  <key>Label</key><string>{label}</string>\n"
    "  <key>ProgramArguments</key><array><string>{exe}</string><string>daemon</string></array>\n"
    "  <key>RunAtLoad</key><true/>\n"
    "  <key>KeepAlive</key><true/>\n"
    "  <key>ProcessType</key><string>Background</string>\n"
    "  <key>EnvironmentVariables</key><dict><key>PATH</key><string>{path}</string>";
constexpr std::string_view k_launchd_tail = "</dict>\n"
                                            "  <key>StandardOutPath</key><string>{log}</string>\n"
                                            "  <key>StandardErrorPath</key><string>{log}</string>\n"
                                            "</dict></plist>\n";

// The directory part of a path as text; empty for a bare name.
std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    return {};
  }
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A value for a unit file: "%" doubled (systemd expands specifiers), "$"
// doubled where variables are expanded, and the whole word in double quotes
// with C escapes when it holds white space, quotes, backslashes or control
// characters.
std::string systemd_word(std::string_view value, bool expands_variables) {
  std::string plain;
  std::string quoted = "\"";
  bool needs_quotes = false;
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '%' || (c == '$' && expands_variables)) {
      plain.append(2, c);
      quoted.append(2, c);
      continue;
    }
    plain.push_back(c);
    if (c == '"' || c == '\\') {
      quoted += {'\\', c};
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      quoted += fmt::format("\\x{:02x}", u);
    } else {
      quoted.push_back(c);
    }
    needs_quotes = needs_quotes || c == ' ' || c == '\'' || c == '"' || c == '\\' || u < 0x20 || u == 0x7f;
  }
  quoted.push_back('"');
  return needs_quotes ? quoted : plain;
}

std::string xml_escape(std::string_view value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&apos;";
      break;
    // As references they survive a reader's line-end and white-space
    // normalisation.
    case '\t':
      out += "&#9;";
      break;
    case '\n':
      out += "&#10;";
      break;
    case '\r':
      out += "&#13;";
      break;
    default:
      out.push_back(c);
    }
  }
  return out;
}

} // namespace

std::string service_exe() {
  if (std::string found = find_on_path("vantle"); !found.empty()) {
    return found;
  }
  if (std::string self = running_executable(); !self.empty()) {
    return self;
  }
  return "vantle";
}

std::string self_executable() { return running_executable(); }

std::string service_path(const std::string& exe) {
  std::string gh = find_on_path("gh");
  const std::array<std::string, 6> candidates = {gh.empty() ? std::string() : directory_of(gh),
                                                 directory_of(exe),
                                                 "/opt/homebrew/bin",
                                                 "/usr/local/bin",
                                                 "/usr/bin",
                                                 "/bin"};
  std::vector<std::string> dirs;
  for (const std::string& dir : candidates) {
    if (!dir.empty() && std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) {
      dirs.push_back(dir);
    }
  }
  return fmt::format("{}", fmt::join(dirs, ":"));
}

std::string fill_template(std::string_view text, std::string_view exe, std::string_view path, std::string_view log) {
  const std::array<std::pair<std::string_view, std::string_view>, 3> values = {
      {{"{exe}", exe}, {"{path}", path}, {"{log}", log}}};
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    for (const auto& [name, value] : values) {
      if (text.substr(i, name.size()) == name) {
        out.append(value);
        i += name.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> service_environment() {
  const auto honoured = [](const char* name, bool absolute_only) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0' || !is_valid_utf8(value) || (absolute_only && *value != '/')) {
      return std::nullopt;
    }
    // The service starts in another directory than this command.
    return absolute_for_service(value);
  };
  std::vector<std::pair<std::string, std::string>> env;
  const std::array<std::pair<const char*, const char*>, 2> pairs = {
      {{"VANTLE_HOME", "XDG_STATE_HOME"}, {"VANTLE_CONFIG", "XDG_CONFIG_HOME"}}};
  for (const auto& [own, xdg] : pairs) {
    if (std::optional<std::string> value = honoured(own, false)) {
      env.emplace_back(own, std::move(*value));
    } else if (std::optional<std::string> base = honoured(xdg, true)) {
      env.emplace_back(xdg, std::move(*base));
    }
  }
  return env;
}

std::string systemd_unit(const std::string& exe, const std::string& path, const ServiceEnvironment& env) {
  std::string unit = fill_template(k_systemd_head, systemd_word(exe, true), systemd_word("PATH=" + path, false), "");
  for (const auto& [name, value] : env) {
    unit += "Environment=" + systemd_word(name + "=" + value, false) + "\n";
  }
  return unit + std::string(k_systemd_tail);
}

std::string absolute_for_service(const std::string& path) {
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  return ec || path.empty() ? path : full.string();
}

std::string launchd_plist(const std::string& exe, const std::string& path, const std::string& given_log,
                          const ServiceEnvironment& env) {
  const std::string log = absolute_for_service(given_log);
  std::string head(k_launchd_head);
  head.replace(head.find("{label}"), 7, k_launchd_label);
  std::string plist = fill_template(head, xml_escape(exe), xml_escape(path), "");
  for (const auto& [name, value] : env) {
    plist += fmt::format("<key>{}</key><string>{}</string>", xml_escape(name), xml_escape(value));
  }
  return plist + fill_template(k_launchd_tail, "", "", xml_escape(log));
}

bool plist_can_carry(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 && c != '\t' && c != '\n' && c != '\r';
  });
}

} // namespace vantle
