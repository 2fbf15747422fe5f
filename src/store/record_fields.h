// Typed reading of the record files' objects: strict texts, booleans, arrays
// and objects, lenient times. Shared by the PR and the commit record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace vantle {

// Why GitHub last refused to answer for a PR or a commit (its alias came
// back with an error other than NOT_FOUND: no access, a time-out). Kept in
// the record as the member `refused` until GitHub answers for it again.
struct Refusal {
  std::string message; // GitHub's words, cut to k_refusal_scalars scalar values
  std::int64_t at = 0; // Unix seconds of the refusal

  // The refusal with the message cut to size (and ill-formed bytes replaced).
  static Refusal of(std::string_view message, std::int64_t at);

  bool operator==(const Refusal&) const = default;
};

inline constexpr std::size_t k_refusal_scalars = 300;

// "GitHub refused {ref}: {reason}", the words of the daemon's status and of
// the commands alike.
std::string refusal_text(std::string_view ref, std::string_view reason);

// {"message": ..., "at": ...}, as the records write it.
OrderedJson refusal_json(const Refusal& refusal);

class RecordFields;

// The member `refused` of a record: absent when missing or null; anything
// but an object whose `message` is a string (or missing: empty) rejects the
// record. `at` is a lenient time (0 when it is not a number).
std::optional<Refusal> read_refusal(RecordFields& fields);

// Reads the members of one object. A missing member gives its empty value; a
// member of the wrong type (or a value that is not an object at all) clears
// ok(), and the caller then drops the whole record. Unknown members are never
// looked at.
class RecordFields {
public:
  explicit RecordFields(const Json& value);

  bool ok() const { return m_ok; }
  // Marks the object as unusable, for checks the caller makes itself.
  void reject() { m_ok = false; }

  // A string; anything else but a missing member rejects.
  std::string text(std::string_view key);
  // A string or null (absent); anything else rejects.
  std::optional<std::string> optional_text(std::string_view key);
  // true or false, missing is false; anything else rejects.
  bool flag(std::string_view key);
  // true or false, null or missing is absent; anything else rejects.
  std::optional<bool> optional_flag(std::string_view key);
  // Any number as whole seconds; a missing member or a non-number is absent
  // and never rejects.
  std::optional<std::int64_t> time(std::string_view key);
  // The member when it is an array (an object); nullptr when it is missing,
  // or null and `null_ok`; anything else rejects.
  const Json* array(std::string_view key);
  const Json* object(std::string_view key, bool null_ok = false);

  // Every element of an array member read by `read_one`, which returns
  // nothing for an unusable element; one such element rejects the object.
  template <class T, class ReadOne> std::vector<T> list(std::string_view key, ReadOne read_one) {
    std::vector<T> out;
    const Json* items = array(key);
    if (items == nullptr) {
      return out;
    }
    for (const Json& item : *items) {
      std::optional<T> one = read_one(item);
      if (!one) {
        m_ok = false;
        return {};
      }
      out.push_back(std::move(*one));
    }
    return out;
  }

private:
  const Json* member(std::string_view key) const;

  const Json* m_object = nullptr;
  bool m_ok = true;
};

} // namespace vantle
