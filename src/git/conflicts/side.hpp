#pragma once
// Reading one side of a diff for a preview: a file in the work tree, in the index or
// in a tree of the object database, held to a size limit. What is found there is an
// answer; only a failure to read is an error.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "git/store/handles.hpp"
#include "git/store/oid.hpp"

namespace vorn::git::side {

// Both bounds are included: exactly this many bytes are read, one more is too large.
inline constexpr std::uint64_t kSizeLimit = 10'485'760;

struct Content {
  std::string bytes;
  std::string id;  // see blob_id and worktree_id
};
struct TooLarge {
  std::uint64_t bytes;
};
// There is no such file on that side.
struct Missing {};
// Something is there, but not a previewable regular file (a folder, a link, a
// submodule, a conflict, a FIFO...).
struct NotAFile {};
using SideRead = std::variant<Content, TooLarge, Missing, NotAFile>;

// The id of work-tree content: the byte count, the last-write time in nanoseconds
// since 1970 (0 for an earlier time) and the SipHash-1-3 (keys 0) of the count as 8
// little-endian bytes followed by the bytes, in lower-case hexadecimal without
// leading zeros, joined by '-'.
std::string worktree_id(std::string_view bytes, const struct timespec& modified);

// The file at the repository-relative path in the work tree, never through a link
// and never blocking on a FIFO or device. `repoRead` "no work tree" for a bare
// repository; `io` with the system's text when reading fails.
Result<SideRead> read_worktree_file(const RepositoryPtr& repo, std::string_view path);
// The stage-0 index entry of the path. Only conflict stages: NotAFile; an
// intent-to-add entry: Missing; a link or submodule: NotAFile.
Result<SideRead> read_index_file(const RepositoryPtr& repo, std::string_view path);
// The regular file at the path ('/' separates) below the tree.
Result<SideRead> read_tree_file(const RepositoryPtr& repo, const ObjectId& tree, std::string_view path);
// A blob, its size taken from the object's header first so nothing over the limit
// is loaded. The id is the blob's object id.
Result<SideRead> read_blob(const RepositoryPtr& repo, const ObjectId& blob);

// The tree that names a side, or Missing when that side has no tree.
using TreeChoice = std::variant<ObjectId, Missing>;
// HEAD's tree; Missing while HEAD is unborn.
Result<TreeChoice> head_tree(const RepositoryPtr& repo);
// The tree of a commit ("new") or of its first parent ("old": Missing for a root
// commit or a parent cut off by a shallow clone). `sha` is 40 hexadecimal digits of
// either case naming a commit, else `unknownCommit` with the text.
Result<TreeChoice> commit_tree(const RepositoryPtr& repo, std::string_view sha, bool first_parent);
// One end of a range: a tree as it is, a commit's tree, Missing for the empty tree;
// anything else is `unknownCommit` with the text.
Result<TreeChoice> range_tree(const RepositoryPtr& repo, std::string_view end);

}  // namespace vorn::git::side
