#pragma once
// Rebasing a branch with git's own rebase on the work tree, inside the automatic
// stash. A rebase that git stops for conflicts is an answer: the status shows it
// paused, and the paused-operation commands continue, skip or abort it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/store/locked.hpp"
#include "git/ops/ops.hpp"

struct git_repository;

namespace vorn::git::ops {

// Where to rebase to, the upstream whose commits are left out, the local branch to
// rebase (none: the checked-out one) and whether to stash local changes around it.
struct RebaseRequest {
  std::string onto;
  std::optional<std::string> from;
  std::optional<std::string> branch;
  bool stash = false;
  bool operator==(const RebaseRequest&) const = default;
};
// Reads {"onto", "from", "branch", "stash"}; "from" and "branch" may be absent or
// null. A missing required key or a wrong type throws std::invalid_argument.
void from_json(const nlohmann::json& value, RebaseRequest& request);

// A local branch's full name, "refs/heads/" and a name; else `notABranchRef`.
Status check_local_branch_ref(std::string_view branch);

// The full ref name of the branch HEAD points at (also unborn); a detached HEAD is
// refused with `headDetached`.
Result<std::string> head_branch(git_repository* repo);

// Whether tracked files have changes (untracked files and submodules never count).
Result<bool> has_tracked_changes(const std::filesystem::path& folder);

// git's words for the request: rebase --no-autostash [--onto onto] -- (onto | from)
// [branch name].
cli::Args rebase_args(const RebaseRequest& request);

// The revisions' form, checked before the lock is waited for.
Status check_rebase(const RebaseRequest& request);
// Under the lock: the repository idle, the branch and the revisions; then git's rebase
// inside the automatic stash labelled "rebase".
Result<OpResult> rebase(const LockedRepo& locked, const RebaseRequest& request);

}  // namespace vorn::git::ops
