// The built executable, as a script or an agent runs it.
#include <gtest/gtest.h>

#include "support/binary.h"
#include "support/temp.h"

namespace vantle::test {
namespace {

RunOptions isolated(const TempDir& dir) {
  RunOptions options;
  options.env["VANTLE_HOME"] = (dir.path() / "state").string();
  options.env["VANTLE_CONFIG"] = (dir.path() / "config.toml").string();
  options.env["HOME"] = dir.path().string();
  return options;
}

TEST(Binary, VersionHelpAndUsage) {
  TempDir dir;
  RunResult version = run_vantle({"--version"}, isolated(dir));
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "vantle 0.2.1\n");
  EXPECT_EQ(version.err, "");

  RunResult help = run_vantle({"--help"}, isolated(dir));
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("install-systemd"), std::string::npos);

  RunResult none = run_vantle({}, isolated(dir));
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err, "");
}

TEST(Binary, BadConfigurationIsStatus2) {
  TempDir dir;
  write_file(dir.path() / "config.toml", "[done\n");
  RunResult r = run_vantle({"status"}, isolated(dir));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("vantle: bad config " + (dir.path() / "config.toml").string() + ": ", 0), 0u) << r.err;
}

} // namespace
} // namespace vantle::test
