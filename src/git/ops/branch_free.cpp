/*
 * Keeps a branch from being changed under a work tree that has it checked out. The guard first
 * compares the ref with this repository's own HEAD, and only on a mismatch lists the work trees
 * and looks for the branch there.
 */
#include "git/ops/branch_free.hpp"

#include <git2.h>

#include <algorithm>
#include <string>

#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/store/worktree.hpp"

namespace vorn::git::squash {

Result<bool> checked_out_in_worktree(git_repository* repo, std::string_view branch) {
  // The list is matched on short names: "refs/heads/topic" is looked for as "topic".
  if (branch.starts_with("refs/heads/")) branch.remove_prefix(std::string_view("refs/heads/").size());
  auto trees = worktree::list(repo);
  if (!trees) return std::unexpected(std::move(trees.error()));
  return std::ranges::any_of(*trees, [branch](const worktree::WorktreeInfo& tree) { return tree.branch == branch; });
}

Status ensure_branch_free(git_repository* repo, std::string_view full_ref) {
  ReferencePtr head;
  if (git_reference_lookup(out(head), repo, "HEAD") != 0) return std::unexpected(library_failure());
  // A detached HEAD has no symbolic target, so it goes on to the list.
  if (git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC &&
      std::string_view(git_reference_symbolic_target(head.get())) == full_ref)
    return {};
  auto elsewhere = checked_out_in_worktree(repo, full_ref);
  if (!elsewhere) return std::unexpected(std::move(elsewhere.error()));
  if (*elsewhere) return std::unexpected(CommandError::refused(ErrorCode::branchInWorktree));
  return {};
}

}  // namespace vorn::git::squash
