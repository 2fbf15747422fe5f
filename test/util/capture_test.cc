#include "util/capture.h"

#include <chrono>

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace vantle {
namespace {

TEST(Capture, BothStreamsAndTheExitCode) {
  // More than a pipe holds on both streams at once: neither may block the other.
  auto r = run_captured("sh", {"-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2; echo ' x ' >&2; exit 7"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 7);
  EXPECT_EQ(r->out.size(), 300000u);
  EXPECT_EQ(r->err.size(), 200004u);
  EXPECT_EQ(r->err.substr(200000), " x \n");

  auto input = run_captured("cat", {});
  ASSERT_TRUE(input);
  EXPECT_EQ(input->exit_code, 0);
  EXPECT_EQ(input->out, "");
}

TEST(Capture, SignalsAndMissingPrograms) {
  auto killed = run_captured("sh", {"-c", "echo partial; kill -9 $$"});
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exit_code, -1);
  EXPECT_EQ(killed->out, "partial\n");

  auto missing = run_captured("vantle-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(Capture, ADescendantHoldingThePipesDoesNotHoldTheCall) {
  const auto start = std::chrono::steady_clock::now();
  auto r = run_captured("sh", {"-c", "sleep 60 & echo started"});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "started\n");
  EXPECT_LT(took.count(), 30.0);
  // The child itself was reaped: nothing is left to wait for.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

} // namespace
} // namespace vantle
