// How the commands report trouble with the state files they read and the
// watch lists they change.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "store/list_lock.h"
#include "util/io.h"

namespace vantle {

// For `state` and `wait`, which register what they show with the daemon: a
// watch list that cannot be read gives the message that stops the command
// (status 2; the list is left alone); a lock held too long by another
// process is one note on `err` and the command goes on; any other failure
// is ignored, as the answer does not depend on it.
std::optional<std::string> watch_update_stop(const ListStatus& status, Io& io);

// The message with which `watch` and `unwatch` stop when the list was not
// changed: the system's error text, the unreadable list, or the busy lock
// with the advice to try again.
std::string watch_change_failure(const ListError& error);

// Says on `err`, once per distinct reason, why a state file that exists
// gave no data ("cannot read {path}: not a regular file"), for commands
// that read the same file again and again.
class FileProblems {
public:
  explicit FileProblems(Io& io) : m_io(io) {}
  // Looks at the file and prints its problem if it has one not shown yet.
  void check(const std::filesystem::path& path);

private:
  Io& m_io;
  std::set<std::string> m_shown;
};

} // namespace vantle
