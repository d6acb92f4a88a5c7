#pragma once
// Finding entries by their path key, and the settings' view of the clone marks.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "library/mod.hpp"

namespace vorn::settings {
class LibraryLink;
}

namespace vorn::library {

// The first entry whose path key equals the path's key; call with the lock held.
LibraryEntry* find_entry(std::vector<LibraryEntry>& entries, std::string_view path);
const LibraryEntry* find_entry(const std::vector<LibraryEntry>& entries, std::string_view path);
bool contains_path(const std::vector<LibraryEntry>& entries, std::string_view path);

// The path keys of a list of entries, so that many paths are de-duplicated against
// it without a scan of the list for each.
class EntryKeys {
 public:
  explicit EntryKeys(const std::vector<LibraryEntry>& entries);
  // Takes the path's key; false when it was taken already.
  bool add(std::string_view path);

 private:
  std::unordered_set<std::string> keys_;
};

// The settings store's view of the library: the paths of entries with a clone mark.
std::shared_ptr<const settings::LibraryLink> cloning_link(std::weak_ptr<LibraryState> library);

}  // namespace vorn::library
