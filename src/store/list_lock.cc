#include "store/list_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vantle {

Status with_list_lock(WatchList list, const std::function<Status()>& action) {
  const std::filesystem::path path = lock_path(list);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    return fail(os_error(fmt::format("cannot open {}", path.string()), errno));
  }
  struct Held {
    int fd;
    bool locked = false;
    ~Held() {
      if (locked) {
        ::flock(fd, LOCK_UN);
      }
      ::close(fd);
    }
  } held{fd};
  int rc = 0;
  while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  held.locked = rc == 0;
  return action();
}

} // namespace vantle
