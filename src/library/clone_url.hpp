#pragma once
// Keeping an entry's clone URL in step with the repository's remotes after they change.

#include <string>

#include "library/mod.hpp"

namespace vorn::library {

// The entry of the folder (a linked work tree's main work tree, else the folder made
// canonical) takes the repository's current remote URL as its cloneUrl, cleared when
// there is none; a real change is saved and announced. Never fails: a folder without
// an entry, or one that cannot be resolved, changes nothing.
void refresh_clone_url(LibraryState& library, const std::string& folder);

}  // namespace vorn::library
