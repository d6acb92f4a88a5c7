/*
 * Undoes a stash pop that ended in conflicts by putting the paths it wrote back to HEAD, in the
 * index and the work tree. The paths are the conflicted index entries and, while the stash is
 * still listed, those its commits change against the commit it was made on. restore_pop does its
 * checks and gathers the paths first, so its refusals come before the one git restore that writes.
 * The stash's third parent, which holds its untracked files, is dealt with last.
 */
#include "git/commit/restore_pop.hpp"

#include <git2.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "git/commit/autostash.hpp"
#include "git/run/cli.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/store/repo.hpp"
#include "git/staging/stage_tree.hpp"
#include "git/status/status.hpp"

namespace vorn::git::ops {

namespace {

using PathSet = std::unordered_set<std::string>;

// The NUL-ended names of a "-z --name-only" listing.
Status add_names(const std::filesystem::path& folder, const cli::Args& args, PathSet& names) {
  auto listed = cli::collect({.folder = folder, .args = args, .input = "", .text = true});
  if (!listed) return std::unexpected(std::move(listed.error()));
  // The view points into the listing, which outlives the loop, and each name is copied into the
  // set. "a\0b\0" gives a and b: the rest is then empty and the loop ends without adding an empty
  // name.
  std::string_view rest = listed->out;
  while (!rest.empty()) {
    const std::size_t nul = rest.find('\0');
    names.emplace(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  return {};
}

struct IndexPaths {
  PathSet all;                       // at any stage
  std::vector<std::string> conflicted;  // at a stage other than 0, each once
};
Result<IndexPaths> read_index_paths(git_repository* repo) {
  auto read = repo::library_index(repo);
  if (!read) return std::unexpected(std::move(read.error()));
  const IndexPtr index = std::move(*read);
  IndexPaths paths;
  const std::size_t count = git_index_entrycount(index.get());
  // An unconflicted path has a single entry at stage 0, a conflicted one up to three at stages 1
  // to 3. As these are neighbours, comparing with the last name added is enough: stages 1, 2 and 3
  // of one path add it once.
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index.get(), i);
    paths.all.emplace(entry->path);
    // The stages of one path stand next to each other.
    if (git_index_entry_stage(entry) != 0 && (paths.conflicted.empty() || paths.conflicted.back() != entry->path))
      paths.conflicted.emplace_back(entry->path);
  }
  return paths;
}

// The commit's parents in order.
Result<std::vector<ObjectId>> parents_of(git_repository* repo, const ObjectId& id) {
  git_oid oid;
  to_git(id, oid);
  CommitPtr commit;
  if (git_commit_lookup(out(commit), repo, &oid) != 0) return std::unexpected(library_failure());
  std::vector<ObjectId> parents;
  for (unsigned n = 0; n < git_commit_parentcount(commit.get()); ++n)
    parents.push_back(from_git(*git_commit_parent_id(commit.get(), n)));
  return parents;
}

// Whether HEAD's tree holds the path; an unborn HEAD holds nothing.
Result<bool> in_head(git_repository* repo, const std::string& path) {
  ObjectPtr tree;
  // The suffix peels HEAD down to its tree, which is what makes the cast below valid.
  const int found = git_revparse_single(out(tree), repo, "HEAD^{tree}");
  if (found == GIT_ENOTFOUND || found == GIT_EUNBORNBRANCH) return false;
  if (found != 0) return std::unexpected(library_failure());
  TreeEntryPtr entry;
  const int at = git_tree_entry_bypath(out(entry), reinterpret_cast<git_tree*>(tree.get()), path.c_str());
  if (at == GIT_ENOTFOUND) return false;
  if (at != 0) return std::unexpected(library_failure());
  return true;
}

// The paths the stash's commit and its index commit change against its first parent,
// as far as HEAD or the index knows them, conflicted ones left out.
Result<std::vector<std::string>> stash_paths(const std::filesystem::path& folder, git_repository* repo,
                                             const std::vector<ObjectId>& parents, const ObjectId& stash,
                                             const IndexPaths& index) {
  PathSet changed;
  const std::string base = parents[0].hex();
  // With --no-renames a renamed file is listed under both its old and its new name, and both have
  // to go back. -r lists the files inside folders instead of the folders.
  const cli::Args list{"diff-tree", "-r", "-z", "--name-only", "--no-renames", base};
  // The stash commit holds the work tree and its second parent the index. Comparing both with the
  // base also catches a change that was staged but no longer present in the work tree.
  for (const std::string& tip : {stash.hex(), parents.size() > 1 ? parents[1].hex() : std::string()}) {
    if (tip.empty()) continue;
    cli::Args args = list;
    args.push_back(tip);
    if (auto added = add_names(folder, args, changed); !added) return std::unexpected(std::move(added.error()));
  }
  const PathSet conflicted(index.conflicted.begin(), index.conflicted.end());
  std::vector<std::string> paths;
  for (const auto& path : changed) {
    // The caller already has the conflicted paths in its list. Kept here, they would also trip its
    // check for unstaged edits, as they normally differ from the index.
    if (conflicted.contains(path)) continue;
    // git restore fails on a pathspec that matches no file it knows, so a path found in neither
    // the index nor HEAD would stop the whole undo.
    bool known = index.all.contains(path);
    if (!known) {
      auto head = in_head(repo, path);
      if (!head) return std::unexpected(std::move(head.error()));
      known = *head;
    }
    if (known) paths.push_back(path);
  }
  // The set has no fixed order; sorting gives git the same arguments each time.
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace

Status check_restore(const RestoreRequest& req) {
  if (req.stash)
    if (auto id = parse_sha(*req.stash); !id) return std::unexpected(std::move(id.error()));
  return {};
}

Result<OpResult> restore_pop(const LockedRepo& locked, const RestoreRequest& req) {
  std::optional<ObjectId> stash;
  // Parsed again because the id is needed as an ObjectId, and so that a malformed one is refused
  // even without check_restore.
  if (req.stash) {
    auto id = parse_sha(*req.stash);
    if (!id) return std::unexpected(std::move(id.error()));
    stash = *id;
  }
  const std::string& path = locked.folder;
  RepositoryPtr& handle = locked.handle;
  // During a merge or rebase the conflicts belong to that operation, and restoring them to HEAD
  // would throw away its work.
  if (status::operation_in_progress(repo::git_dir(handle.get())))
    return std::unexpected(CommandError::refused(ErrorCode::operationInProgress));
  auto index = read_index_paths(handle.get());
  if (!index) return std::unexpected(std::move(index.error()));
  if (index->conflicted.empty()) return std::unexpected(CommandError::refused(ErrorCode::noConflictsToUndo));

  // A stash that has left the list is no guide to what the pop wrote: only the
  // conflicts go back then, and its untracked files stay.
  std::optional<std::vector<ObjectId>> parents;
  if (stash && find_stash_entry(handle.get(), *stash)) {
    auto read = parents_of(handle.get(), *stash);
    if (!read) return std::unexpected(std::move(read.error()));
    // A commit without parents gives no base to compare with, so only the conflicts are undone.
    if (!read->empty()) parents = std::move(*read);
  }
  // Never empty, since a lack of conflicts was refused above: git restore gets at least one path.
  std::vector<std::string> paths = index->conflicted;
  if (parents) {
    auto written = stash_paths(path, handle.get(), *parents, *stash, *index);
    if (!written) return std::unexpected(std::move(written.error()));
    if (!written->empty()) {
      // A path the pop merged cleanly is expected to match the index. If it differs in the work
      // tree, it holds an edit that the restore would overwrite, so the undo is refused before
      // anything is written.
      PathSet unstaged;
      if (auto read = add_names(path, {"diff", "--no-ext-diff", "--name-only", "-z", "--no-renames"}, unstaged); !read)
        return std::unexpected(std::move(read.error()));
      for (const auto& p : *written)
        if (unstaged.contains(p)) return std::unexpected(CommandError(ErrorKind::localChanges));
      // No path is added twice, because stash_paths left the conflicted ones out.
      paths.insert(paths.end(), written->begin(), written->end());
    }
  }
  // Only what the pop wrote goes back to HEAD: changes staged before it stay staged.
  auto run = cli::collect({.folder = path,
                           .args = {"restore", "--source=HEAD", "--staged", "--worktree"},
                           .pathspecs = paths,
                           .accepted = {.any = true}});
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->status != 0) {
    if (cli::mentions_local_changes(cli::to_text(run->err))) return std::unexpected(CommandError(ErrorKind::localChanges));
    return std::unexpected(cli::failure_error(*run));
  }
  // A stash commit's parents are the commit it was made on, its index and, only if untracked files
  // were saved, a commit holding those. With two parents there is nothing more to do. This comes
  // after the restore, so a failed restore leaves those files alone.
  if (parents && parents->size() >= 3) {
    if (auto cleared = stage::tree_and_index_paths(path, (*parents)[2].hex()); !cleared)
      return std::unexpected(std::move(cleared.error()));
  }
  handle.reset();
  return op_result_settled(path, std::nullopt);
}

}  // namespace vorn::git::ops
