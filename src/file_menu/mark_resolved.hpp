#pragma once
// Staging conflicted files the user resolved elsewhere, once no marker is left.

#include <string>
#include <vector>

#include "base/error.hpp"
#include "git/store/locked.hpp"
#include "git/status/status.hpp"

namespace vorn::file_menu {

// In the repository opened under its lock, after the command checked the paths
// (conflict::check_conflict_paths): refuses with `conflictMarkers` while any file
// still holds a marker line, and then stages nothing; a deleted file has its
// deletion staged.
Result<git::RepoStatus> mark_resolved(const git::LockedRepo& repo, const std::vector<std::string>& paths);

}  // namespace vorn::file_menu
