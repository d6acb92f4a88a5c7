#pragma once
// The user's own small store of named values, kept in place of the per-user
// registry key of the application: "registry.json" in the configuration folder,
// one JSON object whose keys are the value names.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace vorn::platform::user_registry {

// "registry.json" in the application's configuration folder.
std::filesystem::path file();

// The value when it is a JSON integer; none for a missing or unreadable file, a
// missing key or any other kind of value.
std::optional<std::int64_t> read_integer(std::string_view name);
// Sets the value, keeping the other keys; makes the folder and the file as needed.
std::error_code set_integer(std::string_view name, std::int64_t value);
// Removes the value, keeping the other keys. A missing file or key is no failure;
// the file exists afterwards, as a key would after its value is deleted.
std::error_code remove_value(std::string_view name);

}  // namespace vorn::platform::user_registry
