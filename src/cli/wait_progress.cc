#include "cli/wait_progress.h"

#include <cmath>

#include <fmt/format.h>

#include "util/text.h"
#include "util/time.h"
#include "wait/fresh_record.h"

namespace vantle {
namespace {

// Carriage return back to the line's start; erase to the end of the line.
constexpr std::string_view k_line_start = "\r";
constexpr std::string_view k_erase_rest = "\x1b[K";

} // namespace

void WaitProgress::show(std::string_view text) {
  if (!m_on) {
    return;
  }
  const std::size_t columns = m_err.columns();
  // A control character from a check's name must not move the cursor.
  const std::string safe = terminal_safe(text);
  const std::string_view visible = first_scalars(safe, columns > 1 ? columns - 1 : 1);
  m_err.write(fmt::format("{}{}{}", k_line_start, visible, k_erase_rest));
  m_shown = true;
}

void WaitProgress::clear() {
  if (m_shown) {
    m_err.write(fmt::format("{}{}", k_line_start, k_erase_rest));
    m_shown = false;
  }
}

// Where standard error is no terminal, `state` says after this long why it
// has not answered yet.
constexpr double k_fresh_notice_after = 2;

void FreshWaitNotice::update(double waited) {
  if (m_io.err.is_terminal()) {
    m_progress.show(fmt::format("{}: waiting for the daemon to read it ({}, at most {}s)", m_label,
                                short_duration(waited), k_fresh_wait_seconds));
  } else if (!m_said && waited >= k_fresh_notice_after) {
    // A program sees why the answer takes a while, once.
    m_io.err.print("vantle: {}: waiting for the daemon to read it (at most {}s)\n", m_label, k_fresh_wait_seconds);
    m_said = true;
  }
}

std::string short_duration(double seconds) {
  if (!(seconds >= 1)) {
    return "0s";
  }
  const std::int64_t whole = saturating_i64(seconds);
  if (whole < 60) {
    return fmt::format("{}s", whole);
  }
  if (whole < 3600) {
    return fmt::format("{}m{:02}s", whole / 60, whole % 60);
  }
  return fmt::format("{}h{:02}m", whole / 3600, whole % 3600 / 60);
}

std::string progress_text(std::string_view until, std::string_view label, const std::optional<std::string>& summary,
                          std::optional<double> age, double left) {
  // The time left comes first: a narrow terminal cuts the end of the line.
  // A countdown rounds up: "3s left" at the start of a 3-second wait.
  const std::string remaining = short_duration(std::ceil(left));
  if (!summary) {
    return fmt::format("waiting for {}, {} left: {}: no data yet", until, remaining, label);
  }
  return fmt::format("waiting for {}, {} left: {}  ({} old)", until, remaining, *summary,
                     short_duration(age.value_or(0)));
}

} // namespace vantle
