/*
 * Removes a linked work tree in stages: refusals based on the listing, then the locks, then the
 * branch, dirty and merge checks, then the removal, and last the optional deletion of the branch.
 * A refusal in the early stages leaves the work tree and its branch in place, whereas an error
 * after git has removed the folder does not bring it back. That is why whatever can be checked
 * about the branch is checked first.
 */
#include "git/branch/worktree_remove.hpp"

#include <git2.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/paths.hpp"
#include "base/fields.hpp"
#include "base/text.hpp"
#include "git/branch/branches.hpp"
#include "git/run/cli.hpp"
#include "git/run/failure_texts.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/store/repo.hpp"

namespace vorn::git::worktree {
namespace {

// When canonicalization fails the text is kept as given, so there is still something to compare.
std::string canonical_text(const std::string& folder) {
  auto made = paths::canonicalize(folder);
  return made ? made->string() : folder;
}

// The lock of a folder taken without waiting; `repoBusy` when it is held.
Result<RepoLockGuard> lock_at_once(RepoLocks& locks, const std::string& folder) {
  // The outer result carries a failed attempt, and the inner value is empty when the lock is held.
  // remove_worktree calls this while it already holds one lock; waiting here could leave two
  // removals each blocking on the other's.
  auto taken = locks.try_acquire(folder);
  if (!taken) return std::unexpected(std::move(taken.error()));
  if (!*taken) return std::unexpected(CommandError(ErrorKind::repoBusy));
  return std::move(**taken);
}

// git's own refusals of a removal, by its words.
CommandError removal_failure(const cli::GitOutput& ran) {
  // git judges again when it removes, so a change or lock that appeared after this program's own
  // checks ends up here.
  if (failures::mentions(ran.err, failures::worktree_dirty))
    return CommandError(ErrorKind::worktreeDirty);
  if (failures::mentions(ran.err, failures::worktree_locked))
    return CommandError::refused(ErrorCode::worktreeLocked);
  return cli::failure_error(ran);
}

}  // namespace

void from_json(const nlohmann::json& value, RemoveWorktreeRequest& request) {
  using fields::or_throw;
  if (!value.is_object()) throw std::invalid_argument(fields::not_a("struct RemoveWorktreeRequest"));
  // The values are assigned by position and must follow the order of the struct's members; two
  // swapped booleans would still compile.
  request = {or_throw(fields::string(value, "worktree")), or_throw(fields::boolean(value, "force")),
             or_throw(fields::boolean(value, "deleteBranch")), or_throw(fields::boolean(value, "forceBranch"))};
}

bool is_locked(git_repository* repo, const std::string& folder) {
  init_library();
  StrArray names;
  if (git_worktree_list(names.get(), repo) != 0) return false;
  for (const std::string& name : names.texts()) {
    git_worktree* raw = nullptr;
    // An entry that cannot be looked up is passed over, so the remaining ones are still compared.
    if (git_worktree_lookup(&raw, repo, name.c_str()) != 0) continue;
    WorktreePtr tree(raw);
    // The recorded path may run through a symbolic link, so it is canonicalized before the
    // comparison.
    if (canonical_text(git_worktree_path(tree.get())) != folder) continue;
    // Only a positive answer means locked; zero and a negative error code both give false.
    return git_worktree_is_locked(nullptr, tree.get()) > 0;
  }
  return false;
}

std::optional<WorktreeInfo> other_worktree(const std::vector<WorktreeInfo>& list, const std::string& removed) {
  for (const WorktreeInfo& tree : list)
    if (tree.path != removed && !tree.missing) return tree;
  return std::nullopt;
}

Result<bool> is_dirty(const std::string& folder) {
  auto ran = cli::collect({.folder = folder,
                           .args = {"status", "--porcelain", "--ignore-submodules=none"},
                           .input = "",
                           .accepted = {.any = true}});
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (ran->status != 0) return std::unexpected(cli::failure_error(*ran));
  return !text::trim(ran->out).empty();
}

bool branch_is_merged(const std::string& folder, const std::string& branch) {
  std::string base = "HEAD";
  // For the branch "topic" this resolves "topic@{upstream}" to a commit id; if that fails, HEAD
  // stays the base.
  auto upstream = cli::collect({.folder = folder,
                                .args = {"rev-parse", "--verify", "-q", "--end-of-options", branch + "@{upstream}"},
                                .input = "",
                                .accepted = {.any = true}});
  if (upstream && upstream->status == 0) base = std::string(text::trim(upstream->out));
  auto merged = cli::collect({.folder = folder,
                              .args = {"merge-base", "--is-ancestor", "refs/heads/" + branch, base},
                              .input = "",
                              .accepted = {.any = true}});
  // git exits with 0 for an ancestor and 1 for none. Any other failure also reads as not merged,
  // so doubt leads to a refusal, not a deletion.
  return merged && merged->status == 0;
}

Result<ops::OpResult> remove_worktree(RepoLocks& locks, const std::string& path, RepoLockGuard path_lock,
                                      RepositoryPtr repo, const RemoveWorktreeRequest& request,
                                      const StopActivity& stop_activity) {
  auto listed = list(repo.get());
  if (!listed) return std::unexpected(std::move(listed.error()));
  // Anything but a clear yes counts as not bare, which keeps the main work tree check below in
  // force.
  const bool bare = repo::is_bare(repo.get()) == true;

  auto found = std::ranges::find(*listed, request.worktree, &WorktreeInfo::path);
  if (found == listed->end()) return std::unexpected(CommandError::refused(ErrorCode::noSuchWorktree));
  const WorktreeInfo removed = *found;
  // The first entry is treated as the main work tree, except in a bare repository, where it may be
  // a linked one.
  if (!bare && found == listed->begin()) return std::unexpected(CommandError::refused(ErrorCode::mainWorktree));
  if (is_locked(repo.get(), removed.path)) return std::unexpected(CommandError::refused(ErrorCode::worktreeLocked));

  auto canonical = paths::canonicalize(path);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  // Asked from /w/a to remove /w/a, git must run elsewhere, say in /w/main; asked from /w/main, it
  // stays there.
  const bool own = *canonical == std::filesystem::path(removed.path);
  std::string working = canonical->string();
  if (own) {
    auto other = other_worktree(*listed, removed.path);
    if (!other) return std::unexpected(CommandError::refused(ErrorCode::onlyWorktree));
    working = other->path;
  }

  // One lock stands for the removed folder to the end; the working folder's is let go
  // while git removes, and taken again for the branch and the answer.
  std::optional<RepoLockGuard> removed_lock;
  std::optional<RepoLockGuard> working_lock;
  // The lock passed in belongs to `path`: it covers the removed folder when that is the same one,
  // else the working folder, and the second lock covers the other.
  if (own) {
    auto second = lock_at_once(locks, working);
    if (!second) return std::unexpected(std::move(second.error()));
    working_lock.emplace(std::move(*second));
    removed_lock = std::move(path_lock);
  } else {
    // A missing folder gets no lock, so `removed_lock` stays empty.
    if (!removed.missing) {
      auto second = lock_at_once(locks, removed.path);
      if (!second) return std::unexpected(std::move(second.error()));
      removed_lock.emplace(std::move(*second));
    }
    working_lock = std::move(path_lock);
  }

  if (request.deleteBranch) {
    if (!removed.branch) return std::unexpected(CommandError::refused(ErrorCode::noSuchBranch));
    auto exists = refs::ref_exists(repo.get(), "refs/heads/" + *removed.branch);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) return std::unexpected(CommandError::refused(ErrorCode::noSuchBranch));
  }
  // The reference check was the handle's last use; the steps below run git as a separate process,
  // and `repo` is null from here on.
  repo.reset();
  // Checked ahead of git's own refusal so that a dirty tree is turned down before any activity in
  // it is stopped.
  if (!request.force && !removed.missing) {
    auto dirty = is_dirty(removed.path);
    if (!dirty) return std::unexpected(std::move(dirty.error()));
    if (*dirty) return std::unexpected(CommandError(ErrorKind::worktreeDirty));
  }
  if (request.deleteBranch && !request.forceBranch && !branch_is_merged(working, *removed.branch))
    return std::unexpected(CommandError(ErrorKind::branchNotMerged));
  working_lock.reset();

  if (stop_activity) stop_activity(removed.path);

  cli::Args args{"worktree", "remove"};
  // git wants --force twice for a locked work tree, so a single one overrides local changes but
  // not a lock.
  if (request.force) args.push_back("--force");
  args.insert(args.end(), {"--", removed.path});
  auto ran = cli::collect({.folder = working, .args = args, .input = "", .accepted = {.any = true}});
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (ran->status != 0) return std::unexpected(removal_failure(*ran));

  auto again = locks.acquire(working);
  if (!again) return std::unexpected(std::move(again.error()));
  working_lock.emplace(std::move(*again));
  if (request.deleteBranch) {
    // This has to follow the removal, since git will not delete a branch that a work tree has
    // checked out. With -d git tests the merge state once more, which matters because the working
    // folder's lock was free in between.
    auto deleted = cli::collect({.folder = working,
                                 .args = {"branch", request.forceBranch ? "-D" : "-d", "--", *removed.branch},
                                 .input = "",
                                 .accepted = {.any = true}});
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    if (deleted->status != 0) {
      if (failures::mentions(deleted->err, failures::not_fully_merged))
        return std::unexpected(CommandError(ErrorKind::branchNotMerged));
      return std::unexpected(cli::failure_error(*deleted));
    }
  }
  return ops::op_result(working, std::nullopt);
}

}  // namespace vorn::git::worktree
