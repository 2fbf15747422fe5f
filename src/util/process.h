// Child processes with a time limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/result.h"

namespace vantle {

struct ProcessOutput {
  int exit_code = 0; // -1 when the child was ended by a signal
  std::string stdout_bytes;
  std::string stderr_bytes = {}; // only when asked for; at most 64 KiB
};

struct ProcessFailure {
  enum class Kind { timed_out, cannot_start };
  Kind kind;
  std::string message; // the system's error text for cannot_start
};

// Runs `program` (looked up through PATH) with standard input on the null
// device and standard output captured; standard error is captured too (its
// first 64 KiB) with `keep_stderr`, else it goes to the null device. Once
// `limit_seconds` whole seconds have passed the child is killed with SIGKILL
// and reaped, and the result is timed_out. Never leaves a zombie; every
// descriptor it opens is close-on-exec.
Result<ProcessOutput, ProcessFailure> run_with_timeout(const std::string& program, const std::vector<std::string>& args,
                                                       std::uint64_t limit_seconds, bool keep_stderr = false);

} // namespace vantle
