#pragma once
// Reading a command's request record: an object whose keys are looked up by name
// (other keys ignored), or an array of the fields in declaration order.

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vorn::git {

// The fields in the order of `keys`; an absent optional key reads as null. A wrong
// shape, an array of another length or a missing required key throws
// std::invalid_argument with the reader's text.
std::vector<const nlohmann::json*> request_fields(const nlohmann::json& value,
                                                  std::initializer_list<std::pair<const char*, bool>> keys);

// The field as text; a value of another type throws std::invalid_argument naming the key.
std::string string_field(const nlohmann::json& field, const char* key);
// The field as a boolean, likewise.
bool bool_field(const nlohmann::json& field, const char* key);

}  // namespace vorn::git
