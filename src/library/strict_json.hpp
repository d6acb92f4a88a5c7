#pragma once
// Reading the library's JSON strictly: the document with every repeated key
// refused, and the typed readers of its members. Included only by the library's
// readers.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorn::library {

// One JSON value and nothing but white space after it; a byte-order mark or a key
// given twice in any object fails.
std::expected<nlohmann::json, std::string> parse_strict(std::string_view text);

using Read = std::expected<void, std::string>;

std::string type_error(std::string_view key, std::string_view expected);

// The value of the key, or null when the key is absent.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);

Read read_u32(const nlohmann::json& value, std::string_view key, std::uint32_t& out);
// Required members.
Read read_string(const nlohmann::json& object, std::string_view key, std::string& out);
Read read_required_u32(const nlohmann::json& object, std::string_view key, std::uint32_t& out);
Read read_required_bool(const nlohmann::json& object, std::string_view key, bool& out);
// An absent or null member leaves `out` as it is.
Read read_opt_string(const nlohmann::json& object, std::string_view key, std::optional<std::string>& out);

}  // namespace vorn::library
