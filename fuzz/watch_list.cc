// The two watch lists: any bytes in either list file read as a map (empty
// when unreadable), a map written back by the writer reads as the same map,
// and a list that cannot be read is never changed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
    if (!read_watch_list(list)) {
      const ListStatus changed = change_watch_list(list, [](WatchMap& map) { map["a/b#1"] = Watch{}; });
      fuzz::require(!changed && changed.error().kind == ListError::Kind::unreadable,
                    "a change of an unreadable list fails as unreadable");
      const std::optional<std::string> after = read_file_text(path);
      fuzz::require(after && *after == std::string_view(reinterpret_cast<const char*>(data), size),
                    "an unreadable list keeps its bytes");
      continue;
    }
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
