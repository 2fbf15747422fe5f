#include "cli/local_files.h"

#include "store/json_file.h"

namespace vantle {

std::optional<std::string> watch_update_stop(const ListStatus& status, Io& io) {
  if (status) {
    return std::nullopt;
  }
  switch (status.error().kind) {
  case ListError::Kind::unreadable:
    return status.error().message;
  case ListError::Kind::busy:
    io.err.print("note: the watch list was not updated: {}\n", status.error().message);
    return std::nullopt;
  case ListError::Kind::os:
    break;
  }
  return std::nullopt;
}

std::string watch_change_failure(const ListError& error) {
  if (error.kind == ListError::Kind::busy) {
    return error.message + "; the watch list was not changed, try again";
  }
  return error.message;
}

void FileProblems::check(const std::filesystem::path& path) {
  if (std::optional<std::string> problem = state_file_problem(path)) {
    if (m_shown.insert(*problem).second) {
      m_io.err.print("{}\n", *problem);
    }
  }
}

} // namespace vantle
