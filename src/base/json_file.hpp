#pragma once
// The file conventions every owned JSON file follows: atomic pretty writes through
// a sibling ".tmp" file, and a dated copy aside of a file that cannot be parsed.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json_fwd.hpp>

#include "base/io.hpp"
#include "base/replace_file.hpp"

namespace vorn::json_file {

// The most an owned JSON file may hold when it is read: far above any real
// settings or library, far below what would strain memory.
inline constexpr std::size_t max_read_bytes = std::size_t(64) << 20;

// Writes the value with a two-space indent to "<path>.tmp", flushes it to disk and
// renames it over the path (io::replace_file). On failure the old file is left whole
// and no temporary file stays. The caller's lock keeps the file's writers apart: a
// stale temporary file, or a link put at its name, is removed first, never written
// through; a path that names something other than a regular file (or a link to one)
// is not replaced.
std::error_code write_atomic(const std::filesystem::path& path, const nlohmann::json& value);
std::error_code write_atomic(const std::filesystem::path& path, const nlohmann::ordered_json& value);
// The same for text already composed, the new file with the access asked for (the
// temporary file has it from its creation, so the renamed file never had another); a
// cache's file may skip the flush (io::Flush).
std::error_code write_text_atomic(const std::filesystem::path& path, std::string_view text,
                                  io::Access access = io::Access::shared,
                                  io::Flush flush = io::Flush::before_rename);

// Copies the file to "<path>.bak-YYYYMMDDTHHMMSSZ" (UTC now) and returns the copy's path.
std::optional<std::filesystem::path> copy_aside(const std::filesystem::path& path, std::error_code& ec);
// The compact UTC stamp of that name, for the current time.
std::string utc_stamp();

}  // namespace vorn::json_file
