// The two watch lists: any bytes in either list file read as a map (empty
// when unreadable), and a map written back by the writer reads as the same
// map.
#include <cstddef>
#include <cstdint>

#include "fuzz/support.h"
#include "store/json_file.h"
#include "store/watch_list.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantle::fuzz::isolate_environment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantle;
  for (const WatchList list : {WatchList::watch, WatchList::commit_watch}) {
    const std::filesystem::path path = watch_list_path(list);
    fuzz::write_bytes(path, data, size);
    const WatchMap map = load_watch_list(list);
    if (map.empty()) {
      continue;
    }
    fuzz::require(write_json_atomic(path, watch_list_json(map)).ok(), "the list is written back");
    fuzz::require(load_watch_list(list) == map, "a written list reads as the same list");
    // Deadlines are computed for every entry the daemon keeps.
    for (const auto& [key, entry] : map) {
      static_cast<void>(commit_watch_deadline(entry));
    }
  }
  return 0;
}
