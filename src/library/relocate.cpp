/*
 * Moves a library entry to a new path, merging it into an entry already there.
 */
#include "library/relocate.hpp"

#include <algorithm>

#include "base/paths.hpp"
#include "library/query.hpp"
#include "library/repo_paths.hpp"
#include "settings/keys.hpp"

namespace vorn::library {

namespace {

std::string new_entry_path(const std::string& to) {
  if (auto main = main_repo_of(to)) return path_text(*main);
  if (auto canonical = paths::canonicalize(to)) return path_text(*canonical);
  return to;
}

}  // namespace

void relocate_entry(LibraryState& state, const std::string& from, const std::string& to) {
  // Resolved before locking, because it looks at the disk.
  const std::string target = new_entry_path(to);
  const std::string from_key = settings::normalize_path(from);
  auto lock = state.lock();
  auto& entries = lock->entries;
  auto moved = std::find_if(entries.begin(), entries.end(),
                            [&](const LibraryEntry& e) { return settings::normalize_path(e.path) == from_key; });
  if (moved == entries.end()) return;
  // With equal keys the lookup could find the moved entry itself, which would then be erased; only
  // its text is replaced.
  LibraryEntry* existing = settings::normalize_path(target) != from_key ? find_entry(entries, target) : nullptr;
  if (existing) {
    // Copied before erase(), which shifts the elements and makes both positions unusable.
    if (moved->addedAt < existing->addedAt) existing->addedAt = moved->addedAt;
    entries.erase(moved);
  } else {
    moved->path = target;
  }
  lock.changed();
}

}  // namespace vorn::library
