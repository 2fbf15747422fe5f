// PR record files: any bytes in a record file either load or are refused, and
// a record that loads, written back by the writer, loads as the same record.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz/support.h"
#include "store/json_file.h"
#include "store/pr_record.h"

namespace {

std::filesystem::path record_path() {
  static const std::filesystem::path path = vantle::fuzz::temp_dir() / "record.json";
  return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantle::fuzz::isolate_environment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantle;
  fuzz::write_bytes(record_path(), data, size);
  const std::optional<PrRecord> record = load_pr_record(record_path());
  if (!record) {
    return 0;
  }
  fuzz::require(write_json_atomic(record_path(), pr_record_json(*record)).ok(), "the record is written back");
  const std::optional<PrRecord> again = load_pr_record(record_path());
  fuzz::require(again.has_value(), "a written record loads");
  fuzz::require(*again == *record, "a written record loads as the same record");
  return 0;
}
