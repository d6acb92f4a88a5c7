#pragma once
// The user interface's operations on the whole library: its reads and small
// changes, and adding, removing and restoring entries in bulk.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "library/mod.hpp"

namespace vorn::library {

// ---- queries and the hint --------------------------------------------------------

LibraryView load_library(LibraryState& library);
// Hides the hint; a change only the first time.
void hide_library_hint(LibraryState& library);
// The entries whose path is not an existing folder (links followed), in library
// order; the disk is looked at without the lock.
std::vector<std::string> missing_library_paths(LibraryState& library);
// Removes the entries clone `id` created and clears its mark on the others;
// answers whether the library changed.
bool forget_failed_clone(LibraryState& library, std::uint32_t id);

// ---- adding, removing and restoring ------------------------------------------------

inline constexpr std::size_t max_library_paths = 10000;

// Adds the existing repositories among the paths ("imported"); answers how many
// entries were added. Relative paths, folders that do not open as a repository,
// linked worktrees of an existing main working tree and paths that cannot be made
// canonical are left out. More than 10000 paths: tooManyLibraryPaths.
Result<std::uint32_t> add_to_library(LibraryState& library, const std::vector<std::string>& paths,
                                     Clock::time_point now = Clock::now());
// Removes the entries whose path key is among the paths' keys; answers them.
Result<std::vector<LibraryEntry>> remove_from_library(LibraryState& library, const std::vector<std::string>& paths);
// Appends the entries unchanged, skipping relative paths and paths already there.
Status restore_library_entries(LibraryState& library, const std::vector<LibraryEntry>& entries);

}  // namespace vorn::library
