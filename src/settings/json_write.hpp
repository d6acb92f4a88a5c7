#pragma once
// Building the written form of "settings.json". Included only by the settings sources.

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace vorn::settings {

// An object member by member from a map, whose keys are unique and already in
// byte order. Appending directly skips the search ordered_json's operator[] makes
// for an existing key, which would cost a pass over the object per member.
template <class Value, class Convert>
nlohmann::ordered_json object_from_map(const std::map<std::string, Value>& map, Convert convert) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  auto& members = object.get_ref<nlohmann::ordered_json::object_t&>();
  members.reserve(map.size());
  for (const auto& [key, value] : map) members.emplace_back(key, convert(value));
  return object;
}

}  // namespace vorn::settings
