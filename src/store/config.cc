#include "store/config.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "store/json_file.h"
#include "store/paths.h"

// toml++ is compiled here rather than linked as a shared library: loading
// one more library costs every short-lived command start-up time.
#define TOML_HEADER_ONLY 0
#define TOML_IMPLEMENTATION
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

namespace vantle {
namespace {

std::vector<std::string> string_elements(const toml::node* node) {
  std::vector<std::string> out;
  if (const toml::array* array = node != nullptr ? node->as_array() : nullptr) {
    for (const toml::node& element : *array) {
      if (const auto* s = element.as_string()) {
        out.push_back(s->get());
      }
    }
  }
  return out;
}

std::int64_t integer_or(const toml::node* node, std::int64_t fallback) {
  if (const auto* i = node != nullptr ? node->as_integer() : nullptr) {
    return i->get();
  }
  return fallback;
}

Config extract(const toml::table& file) {
  Config config;
  if (const auto* s = file.get_as<std::string>("search")) {
    config.search = s->get();
  }
  config.interval = integer_or(file.get("interval"), 60);
  config.discover_every = integer_or(file.get("discover_every"), 180);
  config.clone_roots = string_elements(file.get("clone_roots"));
  if (const toml::node* aliases = file.get("aliases")) {
    if (const toml::table* table = aliases->as_table()) {
      for (const auto& [key, value] : *table) {
        if (const auto* s = value.as_string()) {
          config.aliases[std::string(key.str())] = s->get();
        }
      }
    }
  }
  // The file's [done] table is merged into the default one, so a table
  // without merge_states keeps the default list; any other value of "done"
  // replaces the table and leaves no list.
  if (const toml::node* done = file.get("done")) {
    const toml::table* table = done->as_table();
    if (table == nullptr) {
      config.merge_states.clear();
    } else if (const toml::node* states = table->get("merge_states")) {
      config.merge_states = string_elements(states);
    }
  }
  return config;
}

} // namespace

std::string config_path() { return env_path_or("VANTLE_CONFIG", "~/.config/vantle/config.toml"); }

Result<Config> load_config() {
  const std::string path = config_path();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return Config{};
  }
  std::optional<std::string> text = read_file_text(path);
  if (!text || S_ISDIR(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    return fail(fmt::format("cannot read {}: {}", path, std::strerror(err)));
  }
  try {
    toml::table table = toml::parse(*text, path);
    return extract(table);
  } catch (const toml::parse_error& e) {
    const toml::source_region& where = e.source();
    return fail(fmt::format("bad config {}: {} (line {}, column {})", path, e.description(), where.begin.line,
                            where.begin.column));
  }
}

} // namespace vantle
