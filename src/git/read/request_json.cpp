/*
 * Turns a JSON request, object or array, into one list of field pointers in the order of the keys,
 * which string_field() and bool_field() then check and convert. Bad input is reported by throwing
 * std::invalid_argument.
 */
#include "git/read/request_json.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace vorn::git {

// The pointers lead into `value`, which must outlive them. With a required "a" and an optional
// "b", {"a":1} yields 1 and null, while [1] throws "invalid length 1, expected 2 elements".
std::vector<const nlohmann::json*> request_fields(const nlohmann::json& value,
                                                  std::initializer_list<std::pair<const char*, bool>> keys) {
  // Static, so that a pointer to it stays valid after the return.
  static const nlohmann::json null_value;
  std::vector<const nlohmann::json*> fields;
  if (value.is_array()) {
    if (value.size() != keys.size())
      throw std::invalid_argument("invalid length " + std::to_string(value.size()) + ", expected " +
                                  std::to_string(keys.size()) + (keys.size() == 1 ? " element" : " elements"));
    for (const auto& field : value) fields.push_back(&field);
    return fields;
  }
  if (!value.is_object()) throw std::invalid_argument("invalid type: expected a request object");
  for (const auto& [key, required] : keys) {
    auto it = value.find(key);
    if (it == value.end()) {
      if (required) throw std::invalid_argument(std::string("missing field `") + key + "`");
      fields.push_back(&null_value);
    } else {
      fields.push_back(&*it);
    }
  }
  return fields;
}

std::string string_field(const nlohmann::json& field, const char* key) {
  // Null is refused too, so a caller must test an optional field for null before reading it here.
  if (!field.is_string()) throw std::invalid_argument(std::string("invalid type for `") + key + "`: expected a string");
  return field.get<std::string>();
}

bool bool_field(const nlohmann::json& field, const char* key) {
  // Nothing is converted: 0, 1 and "true" are refused.
  if (!field.is_boolean()) throw std::invalid_argument(std::string("invalid type for `") + key + "`: expected a boolean");
  return field.get<bool>();
}

}  // namespace vorn::git
