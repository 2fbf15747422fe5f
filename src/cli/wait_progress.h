// The status line a wait shows on a terminal while it waits: one line,
// rewritten in place, gone before the answer. Scripts and agents, whose
// standard error is no terminal, never see it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/io.h"

namespace vantle {

class WaitProgress {
public:
  // Draws only when `err` is a terminal.
  explicit WaitProgress(Output& err) : m_err(err), m_on(err.is_terminal()) {}
  WaitProgress(const WaitProgress&) = delete;
  WaitProgress& operator=(const WaitProgress&) = delete;

  // Replaces the line with `text`, cut to one column less than the
  // terminal's width so that it never wraps (a wrapped line cannot be
  // rewritten with a carriage return).
  void show(std::string_view text);
  // Removes the line; call it before printing anything else. Does nothing
  // when no line is shown.
  void clear();

private:
  Output& m_err;
  bool m_on;
  bool m_shown = false;
};

// What `state` shows while it waits for the daemon to read an item: on a
// terminal, one status line rewritten in place and gone before the answer.
class FreshWaitNotice {
public:
  FreshWaitNotice(Io& io, std::string label) : m_io(io), m_progress(io.err), m_label(std::move(label)) {}
  FreshWaitNotice(const FreshWaitNotice&) = delete;
  FreshWaitNotice& operator=(const FreshWaitNotice&) = delete;
  ~FreshWaitNotice() { m_progress.clear(); }

  // Called with the seconds waited so far: on a terminal one status line
  // kept up to date; elsewhere one line once the wait passes 2 seconds.
  void update(double waited);

private:
  Io& m_io;
  WaitProgress m_progress;
  std::string m_label;
  bool m_said = false; // the one line for a standard error that is no terminal
};

// "waiting for {until}, {left} left: {summary}  ({age} old)" with the summary
// line and age of the record last read (fresh or not), or "{label}: no data
// yet" in place of both when there is none.
std::string progress_text(std::string_view until, std::string_view label, const std::optional<std::string>& summary,
                          std::optional<double> age, double left);

// A duration for people: "45s", "12m05s", "1h02m"; 0s for anything below one
// second or not a number.
std::string short_duration(double seconds);

} // namespace vantle
