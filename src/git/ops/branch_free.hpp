#pragma once
// Whether a branch is checked out in some work tree of the repository, for the
// commands that move or delete a branch and must not pull it from under a work tree.

#include <string_view>

#include "base/error.hpp"

struct git_repository;

namespace vorn::git::squash {

// True when any work tree of the repository (this one included, also while a rebase
// rewrites the branch) has the branch checked out; the name may carry "refs/heads/".
Result<bool> checked_out_in_worktree(git_repository* repo, std::string_view branch);

// Passes when HEAD here names exactly this full ref (also unborn); otherwise refuses
// with `branchInWorktree` when any work tree has the branch. An unreadable HEAD is
// `repoRead`.
Status ensure_branch_free(git_repository* repo, std::string_view full_ref);

}  // namespace vorn::git::squash
