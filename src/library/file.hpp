#pragma once
// "library.json": what it holds, its strict reader, its text and its atomic save.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library/mod.hpp"

namespace vorn::library {

inline constexpr std::string_view file_name = "library.json";

// What the file holds, as read by the strict reader.
struct LibraryFile {
  std::uint32_t version = 1;
  std::vector<LibraryEntry> entries;
  bool hintHidden = false;
};
// One JSON object: unknown keys ignored; a wrong type, a missing required key, an
// unknown "addedBy", a key given twice or anything but white space after it fails.
std::expected<LibraryFile, std::string> parse_file(std::string_view text);
// The file's text: two-space indent, no line break at the end.
std::string file_text(const LibraryData& data);

// Writes the library atomically through "library.json.tmp"; does nothing while
// writing is blocked. A failure is logged and sets `dirty`; success clears it.
void save(const std::filesystem::path& folder, LibraryData& data);

}  // namespace vorn::library
