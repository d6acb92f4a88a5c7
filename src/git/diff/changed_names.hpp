#pragma once
// The names one of git's diff comparisons reports as changed, and whether a commit's
// changes meet the work tree's or the index's.

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/error.hpp"
#include "git/run/cli.hpp"

namespace vorn::git::diff {

// Paths exactly as "diff --name-only -z --no-renames <args>" prints them.
Result<std::unordered_set<std::string>> changed_names(const std::filesystem::path& folder, const cli::Args& args);

// Whether a path the commit changed against its first parent is changed in the work
// tree against HEAD, or in the index against HEAD. A commit without a parent fails
// with git's error for "<commit>^1".
Result<bool> overlaps_commit(const std::filesystem::path& folder, const std::string& commit);

}  // namespace vorn::git::diff
