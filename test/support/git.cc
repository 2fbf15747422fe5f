#include "support/git.h"

#include <cstdlib>
#include <stdexcept>

#include "support/binary.h"

namespace vantle::test {
namespace fs = std::filesystem;

void make_checkout(const fs::path& dir, const std::string& remote) {
  fs::create_directories(dir);
  if (run_program("git", {"init", "-q", dir.string()}).status != 0) {
    throw std::runtime_error("git init failed in " + dir.string());
  }
  if (!remote.empty() && run_program("git", {"-C", dir.string(), "remote", "add", "origin", remote}).status != 0) {
    throw std::runtime_error("git remote add failed in " + dir.string());
  }
}

FakeGit::FakeGit(const std::string& body) {
  const fs::path script = dir_.path() / "git";
  write_file(script, "#!/bin/sh\n" + body + "\n");
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

std::string FakeGit::path_value() const {
  const char* path = std::getenv("PATH");
  return dir_.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

std::string recording_git_body(const fs::path& log, const std::string& output) {
  return "echo \"$*\" >> '" + log.string() + "'\nprintf '%s\\n' '" + output + "'";
}

} // namespace vantle::test
