// Real git checkouts and stand-in git programs for tests of repository
// detection.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp.h"

namespace vantle::test {

// Makes a real checkout at `dir` (created with its parents) whose origin is
// `remote`; an empty remote leaves it without an origin.
void make_checkout(const std::filesystem::path& dir, const std::string& remote);

// An executable named git in a directory of its own, running the given shell
// script body. Put first on PATH, it replaces the real git.
class FakeGit {
public:
  explicit FakeGit(const std::string& body);
  const std::filesystem::path& dir() const { return dir_.path(); }
  // "<dir>:<the current PATH>".
  std::string path_value() const;

private:
  TempDir dir_;
};

// A fake git that appends its arguments as one line to `log` and prints
// `output`.
std::string recording_git_body(const std::filesystem::path& log, const std::string& output);

} // namespace vantle::test
