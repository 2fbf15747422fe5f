// Running a child process to the end with both output streams captured.
#pragma once

#include <string>
#include <vector>

#include "util/result.h"

namespace vantle {

struct CapturedRun {
  int exit_code = 0; // -1 when the child was ended by a signal
  std::string out;
  std::string err;
};

// Runs `program` (looked up through PATH) with standard input on the null
// device and standard output and error captured, and waits for it to end; it
// is always reaped. A descendant that keeps the pipes open does not hold the
// call up once the child itself has ended. Fails with the system's error
// text when the program cannot be started.
Result<CapturedRun, std::string> run_captured(const std::string& program, const std::vector<std::string>& args);

} // namespace vantle
