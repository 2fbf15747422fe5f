#include "refs/ref_patterns.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "store/ref_types.h"
#include "util/text.h"

namespace vantle {
namespace {

std::string_view without_port(std::string_view host) { return host.substr(0, host.find(':')); }

// A prefix that is not configured still names a host when it holds a dot or
// a port; anything else ("a/b/c#1") is simply not a reference.
bool looks_like_host(std::string_view text) { return text.find_first_of(".:") != std::string_view::npos; }

std::string unknown_host(std::string_view host) {
  return fmt::format("unknown GitHub host '{}': add it to the host list in the vantle config", terminal_safe(host));
}

} // namespace

std::string hosts_pattern(const std::vector<std::string>& hosts, bool strip_ports) {
  std::vector<std::string> names;
  for (const std::string& host : hosts) {
    names.emplace_back(strip_ports ? without_port(host) : host);
  }
  // Longest first, so that of two names one of which ends the other, the
  // longer one is tried first at each position.
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::string alternatives;
  for (const std::string& name : names) {
    if (!alternatives.empty()) {
      alternatives += '|';
    }
    alternatives += regex_escape(name);
  }
  return unicode_pattern(R"((?<![\w-]))") + "(?i:(" + alternatives + "))";
}

const Regex& shared_regex(const std::string& pattern) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<Regex>> compiled;
  std::lock_guard lock(mutex);
  std::unique_ptr<Regex>& regex = compiled[pattern];
  if (!regex) {
    regex = std::make_unique<Regex>(pattern);
  }
  return *regex;
}

std::string unicode_pattern(std::string_view pattern) {
  std::string out;
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[++i];
      if (next == 'w') {
        out += in_class ? std::string(k_word_chars) : "[" + std::string(k_word_chars) + "]";
      } else if (next == 's') {
        out += k_space;
      } else {
        out += c;
        out += next;
      }
      continue;
    }
    if (c == '[') {
      in_class = true;
    } else if (c == ']') {
      in_class = false;
    }
    out += c;
  }
  return out;
}

Result<std::string> prefix_host(const RefResolver& resolver, std::string_view prefix) {
  if (prefix.empty()) {
    if (!knows_host(resolver, host_name(resolver.default_host))) {
      return fail(unknown_host(host_name(resolver.default_host)));
    }
    return resolver.default_host;
  }
  if (knows_host(resolver, prefix)) {
    return ref_host(prefix);
  }
  return fail(looks_like_host(prefix) ? unknown_host(to_lower_ascii(prefix)) : std::string());
}

std::string remote_host(const std::vector<std::string>& hosts, std::string_view matched) {
  const std::string lower = to_lower_ascii(matched);
  for (const std::string& host : hosts) {
    if (without_port(host) == lower) {
      return ref_host(host);
    }
  }
  return ref_host(lower);
}

Result<RepoName> split_target(const RefResolver& resolver, std::string_view target) {
  const std::size_t slash = target.find('/');
  if (slash == std::string_view::npos) {
    return RepoName{std::string(target), std::string(), resolver.default_host};
  }
  const std::string_view first = target.substr(0, slash);
  const std::string_view rest = target.substr(slash + 1);
  const std::size_t second = rest.find('/');
  if (second != std::string_view::npos && (knows_host(resolver, first) || looks_like_host(first))) {
    Result<std::string> host = prefix_host(resolver, first);
    if (!host) {
      return fail(host.error());
    }
    return RepoName{std::string(rest.substr(0, second)), std::string(rest.substr(second + 1)), std::move(*host)};
  }
  return RepoName{std::string(first), std::string(rest), resolver.default_host};
}

} // namespace vantle
