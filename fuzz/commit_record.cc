// Commit record files: any bytes in a record file either load or are refused,
// and a record that loads, written back by the writer, loads as the same
// record.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz/support.h"
#include "store/commit_record.h"
#include "store/paths.h"

namespace {

const vantle::CommitRef& record_ref() {
  static const vantle::CommitRef ref{"acme", "web", "0123456789abcdef0123456789abcdef01234567"};
  return ref;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantle::fuzz::isolate_environment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantle;
  static const std::filesystem::path path = commit_record_path(record_ref());
  fuzz::write_bytes(path, data, size);
  const std::optional<CommitRecord> record = load_commit_record(record_ref());
  if (!record) {
    return 0;
  }
  fuzz::require(write_commit_record(record_ref(), *record).ok(), "the record is written back");
  const std::optional<CommitRecord> again = load_commit_record(record_ref());
  fuzz::require(again.has_value(), "a written record loads");
  fuzz::require(*again == *record, "a written record loads as the same record");
  return 0;
}
