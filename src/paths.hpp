#pragma once
// The user's home folder.

#include <filesystem>
#include <optional>

namespace vorn::paths {

// "HOME" when it is set and not empty, else the home folder of the user's entry
// in the password database, else none. Values are taken as they are.
std::optional<std::filesystem::path> home_dir();

}  // namespace vorn::paths
