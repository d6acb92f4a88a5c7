#pragma once
// What the repository watcher asks the Git library about an open repository: its
// folders, the paths its index holds, and whether a work-tree path is ignored.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/store/handles.hpp"

namespace vorn::git::watch_queries {

// The repository's own git folder and its common git folder (the main repository's
// for a linked worktree), as the library reports them.
std::filesystem::path git_folder(const RepositoryPtr& repo);
std::filesystem::path common_folder(const RepositoryPtr& repo);

// The index's entry paths as read from disk now, sorted; none when the index file
// is missing or cannot be read.
std::optional<std::vector<std::string>> index_paths(const RepositoryPtr& repo);

// Whether the library's exclude rules (the work tree's ".gitignore" files, the
// exclude file, the global excludes file) can be assembled for this repository.
bool exclude_rules_ready(const RepositoryPtr& repo);

// Whether the path, relative to the work tree, is excluded as a folder or as a
// regular file; none when the library fails.
std::optional<bool> is_excluded(const RepositoryPtr& repo, std::string_view relative, bool as_folder);

}  // namespace vorn::git::watch_queries
