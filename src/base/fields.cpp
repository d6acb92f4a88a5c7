/*
 * Turns JSON request records into typed C++ values, or into a failure text when the shape is
 * wrong. Record::read checks the whole record first, as an object or, if the form allows, an
 * array, and stores one pointer per key. The typed getters then pick a value by key index and
 * check its type through the same as_string and as_boolean that the single-field functions use. A
 * Record copies neither the JSON nor the key names, so both must outlive it. Failures come back as
 * strings built by the small text functions at the top.
 */
#include "base/fields.hpp"

#include <nlohmann/json.hpp>

namespace vorn::fields {

namespace {
const char* separator(Punct punct) { return punct == Punct::comma ? ", expected " : ": expected "; }
}  // namespace

std::string missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// With key "name", expected "a string" and Punct::comma this gives "invalid type for `name`,
// expected a string"; with colon, "invalid type for `name`: expected a string".
std::string wrong_type(std::string_view key, std::string_view expected, Punct punct) {
  return "invalid type for `" + std::string(key) + "`" + separator(punct) + std::string(expected);
}

std::string not_a(std::string_view what, Punct punct) {
  return std::string("invalid type") + separator(punct) + std::string(what);
}

std::string wrong_length(std::size_t got, std::size_t want) {
  // Only a count of exactly 1 takes the singular, so 0 reads "0 elements".
  return "invalid length " + std::to_string(got) + ", expected " + std::to_string(want) +
         (want == 1 ? " element" : " elements");
}

std::string wrong_length(std::size_t got, std::string_view what) {
  return "invalid length " + std::to_string(got) + ", expected " + std::string(what);
}

std::string wrong_length_uncounted(std::size_t want) {
  return "invalid length: expected " + std::to_string(want) + (want == 1 ? " element" : " elements");
}

std::string wrong_element_type(std::string_view key, std::string_view expected) {
  return "invalid type in `" + std::string(key) + "`: expected " + std::string(expected);
}

std::string must_be(std::string_view key, std::string_view what) {
  return "`" + std::string(key) + "` must be " + std::string(what);
}

std::string record_must_be(std::string_view record, std::string_view what) {
  return std::string(record) + " must be " + std::string(what);
}

std::string expected(std::string_view what) { return "expected " + std::string(what); }

std::string unknown_variant_of(std::string_view key, std::string_view choices) {
  return "unknown variant of `" + std::string(key) + "`, expected " + std::string(choices);
}

std::string unknown_variant(std::string_view name, std::string_view choices) {
  return "unknown variant `" + std::string(name) + "`, expected " + std::string(choices);
}

std::string wrong_type_shown(const nlohmann::json& value, std::string_view expected) {
  using nlohmann::json;
  std::string shown;
  switch (value.type()) {
    case json::value_t::null: shown = "null"; break;
    case json::value_t::boolean: shown = "boolean `" + value.dump() + "`"; break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: shown = "integer `" + value.dump() + "`"; break;
    case json::value_t::number_float: shown = "floating point `" + value.dump() + "`"; break;
    // A string's dump brings its own double quotes, so no backticks are added. The replace handler
    // matters because the default one throws on invalid UTF-8, which would turn a failure text
    // into an exception.
    case json::value_t::string: shown = "string " + value.dump(-1, ' ', false, json::error_handler_t::replace); break;
    case json::value_t::array: shown = "sequence"; break;
    case json::value_t::object: shown = "map"; break;
    // Covers the library's remaining value types, binary and discarded.
    default: shown = "value"; break;
  }
  return "invalid type: " + shown + ", expected " + std::string(expected);
}

namespace {

// The length failure of an array form, or none when the array has a length the form takes.
std::optional<std::string> length_failure(std::size_t got, std::span<const Key> keys, std::string_view what, Form form) {
  switch (form) {
    // The array branch of Record::read is not entered for this form; the case keeps the switch
    // complete.
    case Form::object: break;
    case Form::object_or_array:
      if (got != keys.size()) return wrong_length(got, keys.size());
      break;
    case Form::object_or_array_uncounted:
      if (got != keys.size()) return wrong_length_uncounted(keys.size());
      break;
    case Form::object_or_short_array: {
      // The shortest allowed length is the position of the last required key, counted from 1. For
      // keys a (required), b (optional), c (required), d (optional), least ends at 3: lengths 3
      // and 4 pass, 2 and 5 fail. An optional key before a required one must therefore still hold
      // its place. With no required key, an empty array passes.
      std::size_t least = 0;
      for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i].required) least = i + 1;
      if (got < least || got > keys.size()) return wrong_length(got, what);
      break;
    }
  }
  return std::nullopt;
}

}  // namespace

Read<Record> Record::read(const nlohmann::json& value, std::initializer_list<Key> keys, std::string_view what,
                          Form form, Punct punct) {
  // The span points into the initializer list, which lives until the call returns; the record
  // keeps only the names.
  return read(value, std::span<const Key>(keys.begin(), keys.size()), what, form, punct);
}

Read<Record> Record::read(const nlohmann::json& value, std::span<const Key> keys, std::string_view what, Form form,
                          Punct punct) {
  Record record;
  record.punct_ = punct;
  for (const Key& key : keys) record.names_.push_back(key.name);
  // For Form::object an array skips this branch and fails the object check below with the shape
  // text.
  if (form != Form::object && value.is_array()) {
    if (auto failure = length_failure(value.size(), keys, what, form)) return std::unexpected(std::move(*failure));
    for (const auto& field : value) record.values_.push_back(&field);
    // Pads a short array so that there is one entry per key: with three keys and two values, index
    // 2 holds a null pointer, just like an absent optional key in an object.
    record.values_.resize(keys.size(), nullptr);
    return record;
  }
  if (!value.is_object()) return std::unexpected(not_a(what, punct));
  for (const Key& key : keys) {
    const nlohmann::json* found = member(value, key.name);
    // Only absence fails here. A required key holding JSON null counts as found and is refused
    // later by the typed getter.
    if (!found && key.required) return std::unexpected(missing(key.name));
    record.values_.push_back(found);
  }
  return record;
}

const nlohmann::json& Record::at(std::size_t i) const {
  // Static, so that the returned reference stays valid after the call.
  static const nlohmann::json null_value;
  return values_[i] ? *values_[i] : null_value;
}

Read<std::string> Record::string(std::size_t i) const { return as_string(at(i), names_[i], punct_); }

Read<bool> Record::boolean(std::size_t i) const { return as_boolean(at(i), names_[i], punct_); }

Read<std::optional<std::string>> Record::optional_string(std::size_t i, std::string_view expected) const {
  const nlohmann::json& v = at(i);
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) return std::unexpected(wrong_type(names_[i], expected, punct_));
  return v.get<std::string>();
}

Read<std::vector<std::string>> Record::strings(std::size_t i, std::string_view expected) const {
  const nlohmann::json& v = at(i);
  // An empty array gives an empty vector. Null or an absent key fails here, unlike in
  // optional_string.
  if (!v.is_array()) return std::unexpected(wrong_type(names_[i], expected, punct_));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    // One element of another type fails the whole read, with the same text as a value that is no
    // array.
    if (!item.is_string()) return std::unexpected(wrong_type(names_[i], expected, punct_));
    out.push_back(item.get<std::string>());
  }
  return out;
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  // On a value that is not an object, find answers end(), so the key counts as absent and
  // required() reports it as a missing field.
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Read<const nlohmann::json*> required(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* found = member(object, key);
  if (!found) return std::unexpected(missing(key));
  return found;
}

Read<std::string> string(const nlohmann::json& object, std::string_view key, Punct punct) {
  auto found = required(object, key);
  if (!found) return std::unexpected(std::move(found.error()));
  // The first star unwraps the expected and the second follows the pointer, which required() never
  // leaves null on success.
  return as_string(**found, key, punct);
}

Read<bool> boolean(const nlohmann::json& object, std::string_view key, Punct punct) {
  auto found = required(object, key);
  if (!found) return std::unexpected(std::move(found.error()));
  return as_boolean(**found, key, punct);
}

Read<std::string> as_string(const nlohmann::json& value, std::string_view key, Punct punct) {
  if (!value.is_string()) return std::unexpected(wrong_type(key, "a string", punct));
  return value.get<std::string>();
}

Read<bool> as_boolean(const nlohmann::json& value, std::string_view key, Punct punct) {
  if (!value.is_boolean()) return std::unexpected(wrong_type(key, "a boolean", punct));
  return value.get<bool>();
}

}  // namespace vorn::fields
