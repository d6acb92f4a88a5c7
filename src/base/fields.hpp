#pragma once
// Reading request records: the one reader of a JSON record's fields and the one
// place its failure texts are written. A record comes as an object whose keys are
// looked up by name (other keys ignored) or, where the command allows it, as an
// array of the fields in declaration order.
//
// Readers answer std::expected with the failure text. A request decoder that
// nlohmann's from_json calls turns that text into std::invalid_argument with
// `or_throw`; the command layer answers it as `invalidArgs` (docs/architecture.md,
// "Errors").

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vorn::fields {

template <class T>
using Read = std::expected<T, std::string>;

// How a record's type failures are punctuated. Most records answer
// "invalid type for `k`: expected …"; the commit request, the graph's options, the
// signing key and the launch message have always answered with a comma, and pages
// and logs keep the text they had.
enum class Punct : bool { colon, comma };

// The text of a required key that is absent.
std::string missing(std::string_view key);
// "invalid type for `key`: expected <expected>" (or ", expected" with Punct::comma)
std::string wrong_type(std::string_view key, std::string_view expected, Punct punct = Punct::colon);
// "invalid type: expected <what>" (or ", expected")
std::string not_a(std::string_view what, Punct punct = Punct::colon);
// "invalid length <got>, expected <want> element(s)"
std::string wrong_length(std::size_t got, std::size_t want);
// "invalid length <got>, expected <what>": an array form that may be short.
std::string wrong_length(std::size_t got, std::string_view what);
// "invalid length: expected <want> element(s)"
std::string wrong_length_uncounted(std::size_t want);
// "invalid type in `key`: expected <expected>": an element of the array under the key.
std::string wrong_element_type(std::string_view key, std::string_view expected);
// "`key` must be <what>": a value of the right type outside its range, or of the wrong type
// in the decoders whose pages read this form.
std::string must_be(std::string_view key, std::string_view what);
// "<record> must be <what>", for a whole request: "a clone request must be an object".
std::string record_must_be(std::string_view record, std::string_view what);
// "expected <what>"
std::string expected(std::string_view what);
// "unknown variant of `key`, expected <choices>"
std::string unknown_variant_of(std::string_view key, std::string_view choices);
// "unknown variant `<name>`, expected <choices>" ("one of `a`, `b`, `c`" or "`a` or `b`")
std::string unknown_variant(std::string_view name, std::string_view choices);
// "invalid type: <the value's kind, with a scalar's text>, expected <expected>", as the
// client's log entries answer.
std::string wrong_type_shown(const nlohmann::json& value, std::string_view expected);

// Throws std::invalid_argument with the failure text, or answers the value.
template <class T>
T or_throw(Read<T> read) {
  if (!read) throw std::invalid_argument(std::move(read.error()));
  return std::move(*read);
}
inline void or_throw(Read<void> read) {
  if (!read) throw std::invalid_argument(std::move(read.error()));
}

// One key of a record: its name, and whether an object must hold it.
struct Key {
  std::string_view name;
  bool required = true;
  constexpr Key(const char* n, bool r = true) : name(n), required(r) {}  // NOLINT: a bare name is a required key
  constexpr Key(std::string_view n, bool r = true) : name(n), required(r) {}
};

enum class Form : std::uint8_t {
  object,           // only an object
  object_or_array,  // an object, or an array holding every key's value in order
  // As object_or_array, with the length failure the global rules have always
  // answered: "invalid length: expected 2 elements".
  object_or_array_uncounted,
  // An object, or an array of the keys' values in order that may leave out the
  // optional keys after the last required one; another length names the record
  // ("invalid length 7, expected struct Settings"), as stored settings always have.
  object_or_short_array,
};

// The fields of one record, found once: a missing required key (the first in key
// order), a value of another shape or an array of another length fails before any
// field is read, so each record fails the same way however its fields are read.
class Record {
 public:
  // `what` names the record in the shape failure ("struct X", "a request object").
  static Read<Record> read(const nlohmann::json& value, std::initializer_list<Key> keys, std::string_view what,
                           Form form = Form::object_or_array, Punct punct = Punct::colon);
  // The same, with the keys in a table of the caller's.
  static Read<Record> read(const nlohmann::json& value, std::span<const Key> keys, std::string_view what,
                           Form form = Form::object_or_array, Punct punct = Punct::colon);

  // The value at the key's place, or null when an optional key is absent (or a
  // short array ends before it).
  const nlohmann::json* find(std::size_t i) const { return values_[i]; }
  // The value; an absent optional key reads as JSON null.
  const nlohmann::json& at(std::size_t i) const;
  std::string_view name(std::size_t i) const { return names_[i]; }

  Read<std::string> string(std::size_t i) const;
  Read<bool> boolean(std::size_t i) const;
  // Absent or null reads as none; another type fails with `expected`.
  Read<std::optional<std::string>> optional_string(std::size_t i, std::string_view expected = "a string or null") const;
  // An array of strings; anything else fails with `expected`.
  Read<std::vector<std::string>> strings(std::size_t i, std::string_view expected) const;

 private:
  std::vector<std::string_view> names_;
  std::vector<const nlohmann::json*> values_;
  Punct punct_ = Punct::colon;
};

// Single fields of an object, for records read key by key.
// The key's value, or null when absent.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);
// The key's value; absent fails with `missing`.
Read<const nlohmann::json*> required(const nlohmann::json& object, std::string_view key);
Read<std::string> string(const nlohmann::json& object, std::string_view key, Punct punct = Punct::colon);
Read<bool> boolean(const nlohmann::json& object, std::string_view key, Punct punct = Punct::colon);
// A value already found, checked for its type.
Read<std::string> as_string(const nlohmann::json& value, std::string_view key, Punct punct = Punct::colon);
Read<bool> as_boolean(const nlohmann::json& value, std::string_view key, Punct punct = Punct::colon);

}  // namespace vorn::fields
