#include "github/answer_limits.h"

#include <array>

#include "util/text.h"

namespace vantle {

std::string capped(std::string_view text, std::size_t cap) { return std::string(first_scalars(text, cap)); }

std::optional<std::string> capped_text(const Json& value, std::size_t cap) {
  if (!value.is_string()) {
    return std::nullopt;
  }
  return capped(value.get_ref<const std::string&>(), cap);
}

Json kept_rate_limit(const Json& rate) {
  if (!rate.is_object()) {
    return nullptr;
  }
  static constexpr std::array<std::string_view, 3> k_members = {"cost", "remaining", "resetAt"};
  Json kept = Json::object();
  for (const std::string_view member : k_members) {
    const auto it = rate.find(member);
    if (it == rate.end()) {
      continue;
    }
    if (it->is_number() || (it->is_string() && it->get_ref<const std::string&>().size() <= k_rate_text_bytes)) {
      kept[std::string(member)] = *it;
    }
  }
  return kept;
}

} // namespace vantle
