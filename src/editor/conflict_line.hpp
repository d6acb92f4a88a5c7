#pragma once
// Where a conflicted file's work starts: the line of its first conflict marker.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.hpp"

namespace vorn::editor {

// The number (from 1) of the first line that starts with "<<<<<<< " or ">>>>>>> ".
// Nothing for a missing path, a folder, a link, anything else that is not a regular
// file, a file with a NUL byte in its first 8000 bytes, or a file without markers.
// Read failures are io with the system's text.
Result<std::optional<std::uint32_t>> first_conflict_line(const std::filesystem::path& path);

}  // namespace vorn::editor
