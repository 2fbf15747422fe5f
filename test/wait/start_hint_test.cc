// Where no service manager answers, the words for a daemon that is gone
// name `vantle start`.
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp.h"
#include "util/json.h"
#include "wait/health.h"

namespace vantle {
namespace {

// Every test of this binary sees a service manager that answers unless it
// says otherwise.
const bool k_manager = (test::pretend_service_manager(), true);

// Gives a pid whose process has ended. The parent must reap the child, since a zombie keeps its
// pid and would still look present to a signal probe. The child leaves through _exit, so it runs
// no exit handlers or further tests.
pid_t exited_pid() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  int st = 0;
  ::waitpid(child, &st, 0);
  return child;
}

TEST(StartHint, NamesVantleStartOnlyForAGoneDaemonWithoutAServiceManager) {
  ASSERT_TRUE(k_manager);
  test::TempDir runtime;
  test::TempDir with_bus;
  // An empty regular file is enough: the expected result rests on the path being there, not on a
  // working socket.
  test::write_file(with_bus / "bus", "");
  test::TempDir with_systemd;
  test::write_file(with_systemd / "systemd/private", "");
  DaemonStatus gone;
  gone.pid = static_cast<std::int64_t>(exited_pid());
  DaemonStatus alive;
  alive.pid = static_cast<std::int64_t>(::getpid());
  const std::string hint = std::string("\n") + k_start_hint;
  const struct {
    const char* name;
    std::optional<std::string> runtime_dir;
    // A reference, because the loop compares addresses to recognise `alive`; a copy would never
    // match. The temporary in the last row lives as long as the array.
    const DaemonStatus& status;
    std::string expected;
  } cases[] = {
      {"no XDG_RUNTIME_DIR", std::nullopt, gone, hint},
      {"an empty runtime folder", runtime.path().string(), gone, hint},
      {"a relative XDG_RUNTIME_DIR", "run/user", gone, hint},
      {"the user bus", with_bus.path().string(), gone, ""},
      {"systemd's own socket", with_systemd.path().string(), gone, ""},
      {"a live daemon without a manager", std::nullopt, alive, ""},
      {"a daemon that never ran", std::nullopt, DaemonStatus(), hint},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env("XDG_RUNTIME_DIR", c.runtime_dir);
    EXPECT_EQ(start_hint(c.status), c.expected) << c.name;
    // An empty hint has two causes, a manager that answers or a daemon that is alive. The live row
    // has no manager, so it is taken out by address and expects false.
    EXPECT_EQ(service_manager_answers(), c.expected.empty() && &c.status != &alive) << c.name;
  }
}

} // namespace
} // namespace vantle
