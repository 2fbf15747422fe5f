// runs.json: any bytes read as a memory (empty when unreadable), and a memory
// written back keeps every entry young enough, unchanged.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "commits/runs_memory.h"
#include "fuzz/support.h"
#include "store/paths.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantle::fuzz::isolate_environment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantle;
  static const std::filesystem::path path = runs_path();
  fuzz::write_bytes(path, data, size);
  const RunsMemory memory = load_runs_memory();
  if (memory.empty()) {
    return 0;
  }
  // With an unbounded age every entry is kept.
  constexpr double k_forever = std::numeric_limits<double>::infinity();
  fuzz::require(write_runs_memory(memory, 0, k_forever).ok(), "the memory is written back");
  fuzz::require(load_runs_memory() == memory, "a written memory reads as the same memory");
  return 0;
}
