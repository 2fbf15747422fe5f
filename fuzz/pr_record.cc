// PR record files: any bytes in a record file either load or are refused, the
// direct reader and the document-based one agree on them, and a record that
// loads, written back by the writer, loads as the same record.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz/support.h"
#include "store/json_file.h"
#include "store/pr_record.h"
#include "store/pr_record_reader.h"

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
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<PrRecord> direct = read_pr_record_text(text);
  const std::optional<PrRecord> document = parse_pr_record_document(text);
  fuzz::require(direct.has_value() == document.has_value(), "both readers accept or refuse the text");
  fuzz::require(!direct || *direct == *document, "both readers read the same record");
  fuzz::write_bytes(record_path(), data, size);
  const std::optional<PrRecord> record = load_pr_record(record_path());
  fuzz::require(size > k_max_state_file_bytes || record.has_value() == direct.has_value(),
                "a record file loads as its text reads");
  if (!record) {
    return 0;
  }
  fuzz::require(write_json_atomic(record_path(), pr_record_json(*record)).ok(), "the record is written back");
  const std::optional<PrRecord> again = load_pr_record(record_path());
  fuzz::require(again.has_value(), "a written record loads");
  fuzz::require(*again == *record, "a written record loads as the same record");
  return 0;
}
