// Waiting for a file to be replaced: inotify on Linux, kqueue on macOS. The
// commands that wait on a record use it to wake when the daemon renames a
// new record into place instead of re-reading on a timer.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace vantle {

class ChangeWatch {
public:
  virtual ~ChangeWatch() = default;
  // Blocks until the watched entry is created or replaced, or `seconds`
  // pass; true when a change woke it. Nothing happens for 0 or less.
  virtual bool wait(double seconds) = 0;
};

class ChangeWatchSource {
public:
  virtual ~ChangeWatchSource() = default;
  // A watch on the entry `name` of the directory `dir`; nothing when the
  // system offers no change notification for it (the caller then polls).
  virtual std::unique_ptr<ChangeWatch> watch(const std::filesystem::path& dir, const std::string& name) = 0;
};

// inotify (Linux) or kqueue (macOS); elsewhere always nothing.
class SystemChangeWatchSource final : public ChangeWatchSource {
public:
  std::unique_ptr<ChangeWatch> watch(const std::filesystem::path& dir, const std::string& name) override;
};

} // namespace vantle
