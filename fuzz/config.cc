// The configuration file: any bytes give the configuration or one of the two
// messages that name the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support.h"
#include "store/config.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantle::fuzz::isolate_environment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantle;
  static const std::string path = config_path();
  fuzz::write_bytes(path, data, size);
  const Result<Config> config = load_config();
  if (!config.ok()) {
    const std::string& message = config.error();
    fuzz::require(message.rfind("bad config " + path + ": ", 0) == 0, "a malformed file is named in the message");
  }
  return 0;
}
