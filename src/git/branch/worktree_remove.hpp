#pragma once
// Removing a linked work tree with git, optionally with the branch it had checked out,
// after refusing what must not be touched. It may be asked from the work tree being
// removed; git then runs in another work tree of the repository.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/ops/ops.hpp"
#include "git/store/handles.hpp"
#include "git/store/worktree.hpp"

struct git_repository;

namespace vorn::git::worktree {

struct RemoveWorktreeRequest {
  std::string worktree;  // a path exactly as the work tree listing gives it
  bool force = false;    // also with local changes
  bool deleteBranch = false;
  bool forceBranch = false;  // delete the branch even when not merged
  bool operator==(const RemoveWorktreeRequest&) const = default;
};
void from_json(const nlohmann::json& value, RemoveWorktreeRequest& request);

// Whether the linked work tree whose folder (canonical where possible) is `folder`
// carries git's lock; one not found is not locked.
bool is_locked(git_repository* repo, const std::string& folder);

// The first entry that is neither `removed` (by path text) nor missing.
std::optional<WorktreeInfo> other_worktree(const std::vector<WorktreeInfo>& list, const std::string& removed);

// Whether git reports any change in the folder, untracked files and submodules included.
Result<bool> is_dirty(const std::string& folder);

// Whether the branch is contained in its upstream, or in HEAD of `folder` when it has none.
bool branch_is_merged(const std::string& folder, const std::string& branch);

// Called with the removed folder as listed, before git removes it, to stop the
// program's own activity there.
using StopActivity = std::function<void(const std::string& removed)>;

// Removes the work tree and answers the OpResult of the folder git ran in. Given the
// repository at `path` opened under its lock, which it takes over: the lock is held
// for the removed folder or let go while git removes, and taken again from `locks`.
Result<ops::OpResult> remove_worktree(RepoLocks& locks, const std::string& path, RepoLockGuard path_lock,
                                      RepositoryPtr repo, const RemoveWorktreeRequest& request,
                                      const StopActivity& stop_activity);

}  // namespace vorn::git::worktree
