/*
 * Looks entries up by comparing normalized path keys, computed afresh for each entry, so two
 * spellings that normalize alike name the same entry.
 */
#include "library/query.hpp"

#include "settings/keys.hpp"
#include "settings/store.hpp"

namespace vorn::library {
namespace {

class CloningLink : public settings::LibraryLink {
 public:
  explicit CloningLink(std::weak_ptr<LibraryState> library) : library_(std::move(library)) {}
  std::vector<std::string> cloning_repos() const override {
    std::vector<std::string> out;
    // The library is held weakly: a link that outlives it reports no clones and does not keep it
    // alive.
    auto library = library_.lock();
    if (!library) return out;
    auto lock = library->lock();
    for (const auto& e : lock->entries)
      if (e.cloning) out.push_back(e.path);
    return out;
  }

 private:
  std::weak_ptr<LibraryState> library_;
};

}  // namespace

LibraryEntry* find_entry(std::vector<LibraryEntry>& entries, std::string_view path) {
  const std::string key = settings::normalize_path(path);
  for (auto& e : entries)
    if (settings::normalize_path(e.path) == key) return &e;
  return nullptr;
}

const LibraryEntry* find_entry(const std::vector<LibraryEntry>& entries, std::string_view path) {
  // The cast only reuses the scan above. Nothing is written through it, and the result is const
  // again on return.
  return find_entry(const_cast<std::vector<LibraryEntry>&>(entries), path);
}

bool contains_path(const std::vector<LibraryEntry>& entries, std::string_view path) {
  return find_entry(entries, path) != nullptr;
}

EntryKeys::EntryKeys(const std::vector<LibraryEntry>& entries) {
  keys_.reserve(entries.size());
  for (const LibraryEntry& e : entries) keys_.insert(settings::normalize_path(e.path));
}

// The insertion itself is the test, so a path repeated within the caller's own list is refused
// like one already in the library.
bool EntryKeys::add(std::string_view path) { return keys_.insert(settings::normalize_path(path)).second; }

std::shared_ptr<const settings::LibraryLink> cloning_link(std::weak_ptr<LibraryState> library) {
  return std::make_shared<CloningLink>(std::move(library));
}

}  // namespace vorn::library
