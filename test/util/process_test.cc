#include "util/process.h"

#include <chrono>

#include <sys/wait.h>

#include <gtest/gtest.h>

namespace vantle {
namespace {

using Clock = std::chrono::steady_clock;

TEST(Process, CapturesOutputAndExitCode) {
  auto ok = run_with_timeout("sh", {"-c", "printf 'out'; echo err >&2; exit 3"}, 5);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->exit_code, 3);
  EXPECT_EQ(ok->stdout_bytes, "out");

  auto big = run_with_timeout("sh", {"-c", "head -c 300000 /dev/zero"}, 5);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->stdout_bytes.size(), 300000u);
}

// Standard error is read beside standard output only when asked for, and a
// child that floods it is never blocked: the first 64 KiB are kept.
TEST(Process, StandardErrorOnlyWhenAsked) {
  const std::vector<std::string> args = {"-c", "echo out; echo said >&2; exit 3"};
  auto kept = run_with_timeout("sh", args, 30, true);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->exit_code, 3);
  EXPECT_EQ(kept->stdout_bytes, "out\n");
  EXPECT_EQ(kept->stderr_bytes, "said\n");
  auto dropped = run_with_timeout("sh", args, 30);
  ASSERT_TRUE(dropped.ok());
  EXPECT_EQ(dropped->stdout_bytes, "out\n");
  EXPECT_EQ(dropped->stderr_bytes, "");

  auto flood = run_with_timeout("sh", {"-c", "head -c 1000000 /dev/zero >&2; echo done"}, 30, true);
  ASSERT_TRUE(flood.ok());
  EXPECT_EQ(flood->exit_code, 0);
  EXPECT_EQ(flood->stdout_bytes, "done\n");
  EXPECT_EQ(flood->stderr_bytes.size(), 64u * 1024);
}

TEST(Process, StandardInputIsEmpty) {
  auto r = run_with_timeout("cat", {}, 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->stdout_bytes, "");
}

TEST(Process, DeathBySignalIsMinusOne) {
  auto r = run_with_timeout("sh", {"-c", "kill -9 $$"}, 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, -1);
}

TEST(Process, MissingProgramCannotStart) {
  auto r = run_with_timeout("vantle-no-such-program", {}, 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ProcessFailure::Kind::cannot_start);
  EXPECT_EQ(r.error().message, "No such file or directory");
}

TEST(Process, HangingChildIsKilledAtTheLimitAndReaped) {
  const auto start = Clock::now();
  auto r = run_with_timeout("sleep", {"120"}, 1);
  const auto took = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ProcessFailure::Kind::timed_out);
  EXPECT_GE(took, 1.0);
  EXPECT_LT(took, 30.0);
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1); // nothing left to reap
}

TEST(Process, GrandchildHoldingThePipeDoesNotDelayTheResult) {
  const auto start = Clock::now();
  auto r = run_with_timeout("sh", {"-c", "echo hi; sleep 120 & exit 0"}, 60);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_bytes, "hi\n");
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 30.0);
}

} // namespace
} // namespace vantle
