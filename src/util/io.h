// The environment every command body runs against: two output streams, a
// clock and the standard input. Only the entry point binds it to the real
// process; tests hand in fakes.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace vantle {

class Output {
public:
  virtual ~Output() = default;
  // Writes the text; a failure is ignored (the text is lost).
  virtual void write(std::string_view text) = 0;
  // Writes the pieces one after another, as one text would be: a listing
  // gathers thousands of texts without copying them into one.
  virtual void write_pieces(std::span<const std::string_view> pieces) {
    for (const std::string_view piece : pieces) {
      write(piece);
    }
  }
  // Whether the text goes to a terminal a person looks at (only then may a
  // command draw a line it rewrites in place).
  virtual bool is_terminal() { return false; }
  // The terminal's width in columns; 80 when it is not known.
  virtual std::size_t columns() { return 80; }

  template <class... Args> void print(fmt::format_string<Args...> format, Args&&... args) {
    write(fmt::format(format, std::forward<Args>(args)...));
  }
};

class Clock {
public:
  virtual ~Clock() = default;
  // Unix time in seconds with the fraction; 0 when the clock reads before 1970.
  // For what is written to files and shown: it steps when the clock is set.
  virtual double now() = 0;
  // Seconds on a clock that never steps (its zero means nothing): for
  // intervals, which a clock set back or forward must not stretch or cut.
  virtual double monotonic() = 0;
  // Sleeps that many seconds; nothing for 0 or less or a value that is not a
  // number. Never fails on a huge value.
  virtual void sleep(double seconds) = 0;
};

class Input {
public:
  virtual ~Input() = default;
  // All remaining bytes, or nothing when reading fails.
  virtual std::optional<std::string> read_all() = 0;
};

// Where the daemon's log lines go; the real one prints them with the local
// time in front, tests collect them.
using LogSink = std::function<void(std::string_view message)>;

class ChangeWatchSource; // util/change_watch.h

struct Io {
  Output& out;
  Output& err;
  Clock& clock;
  Input& input;
  // Change notification for waits; nothing (tests, or a system without it)
  // makes them poll on the clock.
  ChangeWatchSource* changes = nullptr;
};

// The real process: file descriptors 1 and 2, the system clock, fd 0.
class FdOutput final : public Output {
public:
  explicit FdOutput(int fd) : m_fd(fd) {}
  void write(std::string_view text) override;
  void write_pieces(std::span<const std::string_view> pieces) override;
  bool is_terminal() override;
  std::size_t columns() override;

private:
  int m_fd;
};

class SystemClock final : public Clock {
public:
  double now() override;
  double monotonic() override;
  void sleep(double seconds) override;
};

class StdinInput final : public Input {
public:
  std::optional<std::string> read_all() override;
};

} // namespace vantle
