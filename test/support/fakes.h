// Fakes of the injected environment: captured streams, a clock the test
// controls, canned input.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/io.h"

namespace vantle::test {

class StringOutput final : public Output {
public:
  void write(std::string_view text) override { text_.append(text); }
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

private:
  std::string text_;
};

// An output that says it is a terminal `columns` wide, and keeps every byte
// written to it (carriage returns and escape sequences included).
class TerminalOutput final : public Output {
public:
  explicit TerminalOutput(std::size_t columns = 80) : columns_(columns) {}
  void write(std::string_view text) override { text_.append(text); }
  bool is_terminal() override { return true; }
  std::size_t columns() override { return columns_; }
  const std::string& text() const { return text_; }

private:
  std::size_t columns_;
  std::string text_;
};

// A clock that only moves when the code under test sleeps (or the test says
// so). `on_sleep` runs after every sleep, with the new time, so a test can
// change the world between two reads. Sleeping and `advance` move the wall
// clock and the monotonic one alike; `set` and `step` move only the wall
// clock, as setting the system clock does.
class FakeClock final : public Clock {
public:
  explicit FakeClock(double start = 1'700'000'000.0) : now_(start) {}
  double now() override { return now_; }
  double monotonic() override { return monotonic_; }
  void sleep(double seconds) override {
    sleeps.push_back(seconds);
    if (seconds > 0) {
      now_ += seconds;
      monotonic_ += seconds;
    }
    if (on_sleep) {
      on_sleep(now_);
    }
  }
  void advance(double seconds) {
    now_ += seconds;
    monotonic_ += seconds;
  }
  void set(double t) { now_ = t; }
  void step(double seconds) { now_ += seconds; }

  std::vector<double> sleeps;
  std::function<void(double)> on_sleep;

private:
  double now_;
  // A machine up for a while: "never" kept as 0 lies well in the past.
  double monotonic_ = 1'000'000.0;
};

class StringInput final : public Input {
public:
  explicit StringInput(std::optional<std::string> data = std::string()) : data_(std::move(data)) {}
  std::optional<std::string> read_all() override { return data_; }

private:
  std::optional<std::string> data_;
};

// Everything a command body needs, faked.
struct FakeIo {
  StringOutput out;
  StringOutput err;
  FakeClock clock;
  StringInput input;
  Io io{out, err, clock, input};
};

} // namespace vantle::test
