#include "store/record_fields.h"

#include "util/text.h"

namespace vantle {

Refusal Refusal::of(std::string_view message, std::int64_t at) {
  const std::string valid = is_valid_utf8(message) ? std::string(message) : to_valid_utf8(message);
  return Refusal{std::string(first_scalars(valid, k_refusal_scalars)), at};
}

std::string refusal_text(std::string_view ref, std::string_view reason) {
  std::string text = "GitHub refused ";
  text += ref;
  text += ": ";
  text += reason;
  return text;
}

OrderedJson refusal_json(const Refusal& refusal) {
  OrderedJson out = OrderedJson::object();
  out["message"] = refusal.message;
  out["at"] = refusal.at;
  return out;
}

std::optional<Refusal> read_refusal(RecordFields& fields) {
  const Json* member = fields.object("refused", true);
  if (member == nullptr) {
    return std::nullopt;
  }
  RecordFields inner(*member);
  Refusal refusal;
  refusal.message = inner.text("message");
  refusal.at = inner.time("at").value_or(0);
  if (!inner.ok()) {
    fields.reject();
    return std::nullopt;
  }
  return refusal;
}

RecordFields::RecordFields(const Json& value) {
  if (value.is_object()) {
    m_object = &value;
  } else {
    m_ok = false;
  }
}

const Json* RecordFields::member(std::string_view key) const {
  if (m_object == nullptr) {
    return nullptr;
  }
  auto it = m_object->find(key);
  return it == m_object->end() ? nullptr : &*it;
}

std::string RecordFields::text(std::string_view key) {
  const Json* v = member(key);
  if (v == nullptr) {
    return {};
  }
  if (!v->is_string()) {
    m_ok = false;
    return {};
  }
  return v->get<std::string>();
}

std::optional<std::string> RecordFields::optional_text(std::string_view key) {
  const Json* v = member(key);
  if (v == nullptr || v->is_null()) {
    return std::nullopt;
  }
  if (!v->is_string()) {
    m_ok = false;
    return std::nullopt;
  }
  return v->get<std::string>();
}

bool RecordFields::flag(std::string_view key) {
  const Json* v = member(key);
  if (v == nullptr) {
    return false;
  }
  if (!v->is_boolean()) {
    m_ok = false;
    return false;
  }
  return v->get<bool>();
}

std::optional<bool> RecordFields::optional_flag(std::string_view key) {
  const Json* v = member(key);
  if (v == nullptr || v->is_null()) {
    return std::nullopt;
  }
  if (!v->is_boolean()) {
    m_ok = false;
    return std::nullopt;
  }
  return v->get<bool>();
}

std::optional<std::int64_t> RecordFields::time(std::string_view key) {
  const Json* v = member(key);
  return v == nullptr ? std::nullopt : lenient_time(*v);
}

const Json* RecordFields::array(std::string_view key) {
  const Json* v = member(key);
  if (v == nullptr) {
    return nullptr;
  }
  if (!v->is_array()) {
    m_ok = false;
    return nullptr;
  }
  return v;
}

const Json* RecordFields::object(std::string_view key, bool null_ok) {
  const Json* v = member(key);
  if (v == nullptr || (null_ok && v->is_null())) {
    return nullptr;
  }
  if (!v->is_object()) {
    m_ok = false;
    return nullptr;
  }
  return v;
}

} // namespace vantle
