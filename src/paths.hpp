#pragma once
// Path forms the program compares, stores and shows.

#include <filesystem>

#include "error.hpp"

namespace vorn::paths {

// The canonical absolute path of an existing file or folder: links, "." and ".."
// resolved. A missing or unreachable path answers the io error with the system's text.
Result<std::filesystem::path> canonicalize(const std::filesystem::path& path);

}  // namespace vorn::paths
