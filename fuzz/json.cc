// The strict JSON reader every file and answer goes through. A document it
// accepts is one that nlohmann's reader accepts with the same value (the
// later of two equal member names winning where the policy allows them), and
// the compact and pretty forms of the value read back as the same value.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "util/json.h"

namespace {

// The value's exact text, which tells integers from floating-point numbers
// (nlohmann's == does not).
std::string exact(const vantle::Json& value) { return value.dump(-1, ' ', true); }

void check_forms(const vantle::Json& value) {
  using namespace vantle;
  for (const std::string& text : {to_compact(value), to_pretty(value)}) {
    const std::optional<Json> again = parse_json_strict(text);
    fuzz::require(again.has_value(), "the written form of a value reads");
    fuzz::require(exact(*again) == exact(value), "the written form of a value reads as the same value");
  }
}

void check_helpers(const vantle::Json& value) {
  using namespace vantle;
  static_cast<void>(truthy(value));
  static_cast<void>(lenient_time(value));
  static_cast<void>(json_text(value));
  static_cast<void>(json_at(value, {"0", "a", "18446744073709551616"}));
  if (value.is_structured()) {
    for (const Json& element : value) {
      static_cast<void>(lenient_time(element));
      static_cast<void>(truthy(element));
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantle::fuzz::isolate_environment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantle;
  const std::string_view text = fuzz::as_text(data, size);
  const auto anywhere = [](const std::vector<std::string>&) { return true; };
  const std::optional<Json> lax = parse_json_strict(text, anywhere);
  const std::optional<Json> strict = parse_json_strict(text);
  if (strict) {
    fuzz::require(lax.has_value() && exact(*lax) == exact(*strict), "allowing repeats changes no document without");
  }
  if (!lax) {
    return 0;
  }
  const Json reference = Json::parse(text.begin(), text.end(), nullptr, false);
  fuzz::require(!reference.is_discarded(), "nlohmann's reader accepts what the strict reader accepts");
  fuzz::require(exact(reference) == exact(*lax), "both readers give the same value");
  check_forms(*lax);
  check_helpers(*lax);
  return 0;
}
