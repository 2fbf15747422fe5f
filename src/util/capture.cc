#include "util/capture.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vantle {
namespace {

class Pipe {
public:
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      m_read = fds[0];
      m_write = fds[1];
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
  bool ok() const { return m_read >= 0; }
  int read_end() const { return m_read; }
  int write_end() const { return m_write; }
  void close_read() { close_fd(m_read); }
  void close_write() { close_fd(m_write); }

private:
  static void close_fd(int& fd) {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }
  int m_read = -1;
  int m_write = -1;
};

// Appends what the pipe holds now; closes it at end of file or on an error.
void drain(Pipe& pipe, std::string& out) {
  char buf[16384];
  while (pipe.read_end() >= 0) {
    const ssize_t n = ::read(pipe.read_end(), buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      pipe.close_read();
    }
  }
}

Result<pid_t, std::string> spawn(const std::string& program, const std::vector<std::string>& args, Pipe& out,
                                 Pipe& err) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write_end(), 2);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return fail(error_text(rc));
  }
  return pid;
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

} // namespace

Result<CapturedRun, std::string> run_captured(const std::string& program, const std::vector<std::string>& args) {
  Pipe out;
  Pipe err;
  if (!out.ok() || !err.ok()) {
    return fail(error_text(errno));
  }
  Result<pid_t, std::string> pid = spawn(program, args, out, err);
  if (!pid) {
    return fail(pid.error());
  }
  out.close_write();
  err.close_write();
  for (Pipe* p : {&out, &err}) {
    ::fcntl(p->read_end(), F_SETFL, ::fcntl(p->read_end(), F_GETFL) | O_NONBLOCK);
  }
  CapturedRun run;
  for (;;) {
    pollfd fds[2] = {{out.read_end(), POLLIN, 0}, {err.read_end(), POLLIN, 0}};
    ::poll(fds, 2, 20); // a closed pipe has fd -1 and is skipped
    drain(out, run.out);
    drain(err, run.err);
    // With both pipes at their end only the exit is left to wait for.
    const bool open = out.read_end() >= 0 || err.read_end() >= 0;
    int status = 0;
    const pid_t done = ::waitpid(*pid, &status, open ? WNOHANG : 0);
    if (done == *pid) {
      drain(out, run.out);
      drain(err, run.err);
      run.exit_code = exit_code_of(status);
      return run;
    }
    if (done < 0 && errno != EINTR) {
      run.exit_code = -1;
      return run;
    }
  }
}

} // namespace vantle
