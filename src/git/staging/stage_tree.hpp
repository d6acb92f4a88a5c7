#pragma once
// Clearing the work tree of untracked copies of a recorded tree's files, so that
// applying that tree again does not collide with its own content.

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace vorn::git::stage {

// For every regular file of the tree (or commit) `tree` whose work-tree copy sits below
// plain folders, is itself a regular file, is not in the index and hashes to the
// recorded blob, deletes that copy. Takes no lock: its callers hold the repository's.
Status tree_and_index_paths(const std::filesystem::path& folder, const std::string& tree);

}  // namespace vorn::git::stage
