#include "util/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vantle {
namespace {

class Fd {
public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() { reset(); }
  int get() const { return m_fd; }
  void reset() {
    if (m_fd >= 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }

private:
  int m_fd;
};

// Reads what the pipe holds right now, keeping at most `cap` bytes in `out`
// (the rest is read and dropped, so the child never blocks on a full pipe).
// Returns false at end of file.
bool drain(int fd, std::string& out, std::size_t cap = std::string::npos) {
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      const std::size_t room = out.size() < cap ? cap - out.size() : 0;
      out.append(buf, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) {
      return false;
    }
    if (errno == EINTR) {
      continue;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

constexpr std::size_t k_stderr_cap = 64 * 1024;

// The read end of one output stream of the child, and what came through it.
struct Stream {
  Fd read_end;
  bool open = false;
  std::string* into = nullptr;
  std::size_t cap = std::string::npos;

  void drain_now() {
    if (open) {
      open = drain(read_end.get(), *into, cap);
    }
  }
};

// Waits up to 5 ms for either stream to have something, then reads both.
void read_streams(Stream& out, Stream& err) {
  pollfd fds[2];
  nfds_t count = 0;
  for (Stream* stream : {&out, &err}) {
    if (stream->open) {
      fds[count++] = pollfd{stream->read_end.get(), POLLIN, 0};
    }
  }
  if (count == 0) {
    ::usleep(5000);
    return;
  }
  ::poll(fds, count, 5);
  out.drain_now();
  err.drain_now();
}

} // namespace

Result<ProcessOutput, ProcessFailure> run_with_timeout(const std::string& program, const std::vector<std::string>& args,
                                                       std::uint64_t limit_seconds, bool keep_stderr) {
  int out_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) != 0) {
    return fail(ProcessFailure{ProcessFailure::Kind::cannot_start, error_text(errno)});
  }
  Fd out_read(out_fds[0]);
  Fd out_write(out_fds[1]);
  int err_fds[2] = {-1, -1};
  if (keep_stderr && ::pipe2(err_fds, O_CLOEXEC) != 0) {
    return fail(ProcessFailure{ProcessFailure::Kind::cannot_start, error_text(errno)});
  }
  Fd err_read(err_fds[0]);
  Fd err_write(err_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  if (keep_stderr) {
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return fail(ProcessFailure{ProcessFailure::Kind::cannot_start, error_text(rc)});
  }
  out_write.reset();
  err_write.reset();

  ProcessOutput result;
  Stream out{std::move(out_read), true, &result.stdout_bytes};
  Stream err{std::move(err_read), keep_stderr, &result.stderr_bytes, k_stderr_cap};
  for (Stream* stream : {&out, &err}) {
    if (stream->open) {
      ::fcntl(stream->read_end.get(), F_SETFL, ::fcntl(stream->read_end.get(), F_GETFL) | O_NONBLOCK);
    }
  }

  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    read_streams(out, err);
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // Whatever the child wrote is in the pipes now; a grandchild holding
      // them open must not keep us waiting.
      out.drain_now();
      err.drain_now();
      result.exit_code = exit_code_of(status);
      return result;
    }
    if (done < 0 && errno != EINTR) {
      result.exit_code = -1;
      return result;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()) >=
        limit_seconds) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return fail(ProcessFailure{ProcessFailure::Kind::timed_out, {}});
    }
  }
}

} // namespace vantle
