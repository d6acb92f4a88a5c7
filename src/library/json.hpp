#pragma once
// The JSON forms of library entries and of the library's view.

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "library/mod.hpp"

namespace vorn::library {

// An entry with all eight keys in order, absent values null.
nlohmann::ordered_json entry_json(const LibraryEntry& entry);
nlohmann::ordered_json entries_json(const std::vector<LibraryEntry>& entries);
// {"revision", "entries", "hintHidden"}; view_json is its compact text.
nlohmann::ordered_json view_to_json(const LibraryView& view);
std::string view_json(const LibraryView& view);
// Reads an entry as the file's reader does; fails with the reason.
std::expected<LibraryEntry, std::string> read_entry(const nlohmann::json& value);
// For argument decoding: read_entry, throwing std::invalid_argument on failure.
void from_json(const nlohmann::json& value, LibraryEntry& entry);

}  // namespace vorn::library
