// The shell reader and the polling-loop test on arbitrary bytes: neither
// crashes, both finish, the reader's tree stays within its nesting bound,
// and the test decides the same way twice and on the same hosts whichever
// spelling of github.com's configuration is given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agents/poll_loops.h"
#include "agents/shell_syntax.h"
#include "fuzz/support.h"

namespace {

std::size_t depth_of(const vantle::shell::Node& node) {
  std::size_t deepest = 0;
  for (const auto& part : node.parts) {
    deepest = std::max(deepest, depth_of(part));
  }
  for (const auto& sub : node.substitutions) {
    deepest = std::max(deepest, depth_of(sub));
  }
  return deepest + 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantle;
  const std::string_view bytes = fuzz::as_text(data, size);
  const shell::Node root = shell::parse_script(bytes);
  // Each nesting level of the reader adds at most a list and its construct.
  fuzz::require(depth_of(root) <= 5 * shell::k_max_nesting + 5, "the tree stays within the nesting bound");
  const bool plain = polls_github(bytes, {"github.com"});
  fuzz::require(plain == polls_github(bytes, {"github.com"}), "the same answer twice");
  fuzz::require(plain == polls_github(bytes, {}), "github.com's API is known without configuration");
  return 0;
}
