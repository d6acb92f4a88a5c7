#pragma once
// The library half of relocating a repository: its entry takes the new path, or gives
// way to an entry that the new path has already.

#include <string>

#include "library/mod.hpp"

namespace vorn::library {

// The entry of `from` moves to `to` (the main working tree of a linked worktree, else
// its canonical form, else the text as given). Onto an existing entry, the one entry
// left keeps the earlier "addedAt". No entry for `from`: nothing changes.
void relocate_entry(LibraryState& state, const std::string& from, const std::string& to);

}  // namespace vorn::library
