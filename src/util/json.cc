#include "util/json.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "util/time.h"

namespace vantle {
namespace {

const Json k_null;

// Builds the document like nlohmann's own DOM parser, and watches for member
// names repeated inside one object.
class StrictSax final : public nlohmann::json_sax<Json> {
public:
  explicit StrictSax(const DuplicatePolicy& policy) : m_policy(policy) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& name) override {
    Frame& frame = m_stack.back();
    // The object itself knows its members so far: a repeated name is one
    // that is already there.
    if (frame.value->contains(name)) {
      if (!m_policy || !m_policy(m_path)) {
        return false;
      }
    }
    frame.key = name;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  Json take() { return std::move(m_root); }

private:
  struct Frame {
    Json* value;
    std::string key;
    bool pushed_path;
  };

  // Where the next value goes: the root, the current array, or the member
  // named by the last key of the current object.
  Json* slot() {
    if (m_stack.empty()) {
      return &m_root;
    }
    Frame& frame = m_stack.back();
    if (frame.value->is_array()) {
      frame.value->push_back(nullptr);
      return &frame.value->back();
    }
    return &(*frame.value)[frame.key];
  }

  bool put(Json&& v) {
    *slot() = std::move(v);
    return true;
  }

  bool open(Json&& container) {
    bool pushed = false;
    if (!m_stack.empty()) {
      const Frame& parent = m_stack.back();
      m_path.push_back(parent.value->is_array() ? std::string("[]") : parent.key);
      pushed = true;
    }
    Json* target = slot();
    *target = std::move(container);
    m_stack.push_back(Frame{target, {}, pushed});
    return true;
  }

  bool close() {
    if (m_stack.back().pushed_path) {
      m_path.pop_back();
    }
    m_stack.pop_back();
    return true;
  }

  const DuplicatePolicy& m_policy;
  Json m_root;
  std::vector<Frame> m_stack;
  std::vector<std::string> m_path;
};

template <class J> std::string dump(const J& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

} // namespace

bool truthy(const Json& value) {
  switch (value.type()) {
  case Json::value_t::null:
  case Json::value_t::discarded:
    return false;
  case Json::value_t::boolean:
    return value.get<bool>();
  case Json::value_t::number_integer:
    return value.get<std::int64_t>() != 0;
  case Json::value_t::number_unsigned:
    return value.get<std::uint64_t>() != 0;
  case Json::value_t::number_float:
    return value.get<double>() != 0.0;
  case Json::value_t::string:
    return !value.get_ref<const std::string&>().empty();
  case Json::value_t::array:
  case Json::value_t::object:
  case Json::value_t::binary:
    return !value.empty();
  }
  return false;
}

const Json& json_at(const Json& value, std::initializer_list<std::string_view> path) {
  const Json* current = &value;
  for (std::string_view step : path) {
    if (current->is_object()) {
      auto it = current->find(step);
      if (it == current->end()) {
        return k_null;
      }
      current = &*it;
    } else if (current->is_array()) {
      std::size_t index = 0;
      auto [end, ec] = std::from_chars(step.data(), step.data() + step.size(), index);
      if (ec != std::errc() || end != step.data() + step.size() || step.empty() || index >= current->size()) {
        return k_null;
      }
      current = &(*current)[index];
    } else {
      return k_null;
    }
  }
  return *current;
}

std::optional<std::string> json_text(const Json& value) {
  if (value.is_string()) {
    return value.get<std::string>();
  }
  return std::nullopt;
}

std::string to_pretty(const Json& value) { return dump(value, 2); }
std::string to_pretty(const OrderedJson& value) { return dump(value, 2); }
std::string to_compact(const Json& value) { return dump(value, -1); }
std::string to_compact(const OrderedJson& value) { return dump(value, -1); }

std::optional<Json> parse_json_strict(std::string_view text, const DuplicatePolicy& allow_duplicates) {
  if (text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  StrictSax sax(allow_duplicates);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) {
    return std::nullopt;
  }
  return sax.take();
}

std::optional<std::int64_t> lenient_time(const Json& value) {
  switch (value.type()) {
  case Json::value_t::number_integer:
    return value.get<std::int64_t>();
  case Json::value_t::number_unsigned: {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(u);
  }
  case Json::value_t::number_float:
    return saturating_i64(value.get<double>());
  default:
    return std::nullopt;
  }
}

} // namespace vantle
