/*
 * Reads a file as a commit stored it, straight from the object database. lookup_commit gives the
 * commit, entry_at finds the path in its tree, and the id in that entry then serves object_size
 * and read_blob. Absence is an empty optional in the first three, apart from failure.
 */
#include "git/store/commit_file.hpp"

#include <git2.h>

#include "git/store/library.hpp"

namespace vorn::git {

Result<std::optional<CommitPtr>> lookup_commit(const RepositoryPtr& repo, const ObjectId& id) {
  git_oid oid;
  to_git(id, oid);
  ObjectPtr object;
  // The handle receives the object only when this full expression ends, so the call and the first
  // use of object must stay separate statements.
  int rc = git_object_lookup(out(object), repo.get(), &oid, GIT_OBJECT_ANY);
  if (rc == GIT_ENOTFOUND) return std::nullopt;
  if (rc != 0) return std::unexpected(library_failure());
  if (git_object_type(object.get()) != GIT_OBJECT_COMMIT) return std::nullopt;
  CommitPtr commit;
  if (git_commit_lookup(out(commit), repo.get(), &oid) != 0) return std::unexpected(library_failure());
  return std::optional<CommitPtr>(std::move(commit));
}

Result<std::optional<TreeEntry>> entry_at(const CommitPtr& commit, const std::string& path) {
  TreePtr tree;
  if (git_commit_tree(out(tree), commit.get()) != 0) return std::unexpected(library_failure());
  TreeEntryPtr entry;
  int rc = git_tree_entry_bypath(out(entry), tree.get(), path.c_str());
  if (rc == GIT_ENOTFOUND) return std::nullopt;
  if (rc != 0) return std::unexpected(library_failure());
  return TreeEntry{std::uint32_t(git_tree_entry_filemode_raw(entry.get())), from_git(*git_tree_entry_id(entry.get()))};
}

Result<std::optional<std::uint64_t>> object_size(const RepositoryPtr& repo, const ObjectId& id) {
  OdbPtr odb;
  if (git_repository_odb(out(odb), repo.get()) != 0) return std::unexpected(library_failure());
  git_oid oid;
  to_git(id, oid);
  std::size_t size = 0;
  git_object_t type{};
  int rc = git_odb_read_header(&size, &type, odb.get(), &oid);
  // Expected for a submodule entry, whose id names a commit of another repository.
  if (rc == GIT_ENOTFOUND) return std::nullopt;
  if (rc != 0) return std::unexpected(library_failure());
  return std::uint64_t(size);
}

Result<std::string> read_blob(const RepositoryPtr& repo, const ObjectId& id) {
  git_oid oid;
  to_git(id, oid);
  BlobPtr blob;
  // Unlike the lookups above, a missing object is a failure here.
  if (git_blob_lookup(out(blob), repo.get(), &oid) != 0) return std::unexpected(library_failure());
  const char* bytes = static_cast<const char*>(git_blob_rawcontent(blob.get()));
  // The copy is needed because the blob owns the bytes and is freed on return; the explicit length
  // keeps NUL bytes.
  return std::string(bytes, std::size_t(git_blob_rawsize(blob.get())));
}

}  // namespace vorn::git
