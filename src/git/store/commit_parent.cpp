/*
 * Answers small questions about a commit and the object database through libgit2. first_parent_id
 * reads only the commit's own header, so the id it gives may name an absent object; has_object can
 * tell.
 */
#include "git/store/commit_parent.hpp"

#include <git2.h>

#include "git/store/library.hpp"

namespace vorn::git {

ObjectId commit_tree_id(const CommitPtr& commit) { return from_git(*git_commit_tree_id(commit.get())); }

std::optional<ObjectId> first_parent_id(const CommitPtr& commit) {
  if (git_commit_parentcount(commit.get()) == 0) return std::nullopt;
  const git_oid* parent = git_commit_parent_id(commit.get(), 0);
  if (!parent) return std::nullopt;
  return from_git(*parent);
}

Result<bool> has_object(const RepositoryPtr& repo, const ObjectId& id) {
  OdbPtr odb;
  if (git_repository_odb(out(odb), repo.get()) != 0) return std::unexpected(library_failure());
  git_oid oid;
  to_git(id, oid);
  return git_odb_exists(odb.get(), &oid) != 0;
}

}  // namespace vorn::git
