#pragma once
// Staging conflicted files the user resolved elsewhere, once no marker is left.

#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/read/status.hpp"

namespace vorn::file_menu {

// Refuses with `conflictMarkers` while any file still holds a marker line, and then
// stages nothing; a deleted file has its deletion staged.
Result<git::RepoStatus> mark_resolved(RepoLocks& locks, const std::string& folder,
                                      const std::vector<std::string>& paths);

}  // namespace vorn::file_menu
