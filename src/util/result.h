// A small expected-style result: failures are values, never exceptions across
// unit boundaries.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vantle {

// Wraps an error value so that it converts into any Result with that error.
template <class E> struct Failure { E error; };

template <class E> Failure<std::decay_t<E>> fail(E&& error) { return Failure<std::decay_t<E>>{std::forward<E>(error)}; }

template <class T, class E = std::string> class [[nodiscard]] Result {
public:
  Result(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
  template <class G> Result(Failure<G> failure) : m_value(std::in_place_index<1>, E(std::move(failure.error))) {}

  bool ok() const { return m_value.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(m_value); }
  const T& value() const& { return std::get<0>(m_value); }
  T&& value() && { return std::get<0>(std::move(m_value)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { return std::get<1>(m_value); }
  E&& error() && { return std::get<1>(std::move(m_value)); }

private:
  std::variant<T, E> m_value;
};

template <class E> class [[nodiscard]] Result<void, E> {
public:
  Result() = default;
  template <class G> Result(Failure<G> failure) : m_error(E(std::move(failure.error))) {}

  bool ok() const { return !m_error.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const& { return *m_error; }
  E&& error() && { return std::move(*m_error); }

private:
  std::optional<E> m_error;
};

// An operating-system failure: the message already names what failed and
// carries the system's error text ("cannot write x: Permission denied").
struct OsError {
  std::string message;
};

// The system's text for an error number, as strerror gives it, but safe
// from any thread.
std::string error_text(int errnum);

// Builds an OsError "{what}: {strerror(errnum)}".
OsError os_error(std::string_view what, int errnum);

using Status = Result<void, OsError>;

} // namespace vantle
