#pragma once
// Optional fields in JSON documents and answers: the value, or null when there is none.

#include <optional>

#include <nlohmann/json.hpp>

namespace vorn {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace vorn
