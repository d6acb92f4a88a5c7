#pragma once
// The refs that label commits in the graph, each peeled to the commit it stands for,
// and the peeling itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/store/oid.hpp"
#include "git/store/worktree.hpp"

struct git_odb;
struct git_repository;

namespace vorn::git::refs {

// The kind of a ref label. The numbers are fixed: the graph's key is computed over them.
enum class RefKind : std::uint8_t {
  currentBranch = 0,
  local = 1,
  remote = 2,
  tag = 3,
  head = 4,
  worktreeHead = 5,
  stash = 6,
};
// Where labels of this kind stand among the labels of one commit: a detached HEAD
// first, then the current branch, local branches, other worktrees' HEADs, remote
// branches, tags and stashes.
std::uint8_t display_rank(RefKind kind);

// One ref label shown in the graph.
struct GraphRef {
  std::string name;
  std::optional<std::string> worktree;
  RefKind kind = RefKind::local;
  bool operator==(const GraphRef&) const = default;
};

// One ref of the listing, peeled to a commit. Names: "HEAD" for a detached HEAD, the
// branch without "refs/heads/", "<remote>/<branch>" for remote branches, the tag
// without "refs/tags/", and the worktree's name for another worktree's detached HEAD.
// worktree: the path of the worktree the ref is checked out in or belongs to.
struct PeeledRef {
  std::string name;
  std::optional<std::string> worktree;
  ObjectId id;
  RefKind kind = RefKind::local;
  bool operator==(const PeeledRef&) const = default;
};

// Commits known without reading objects: the repository's commit-graph, which the
// graph layer opens and hands down when it has one.
class KnownCommits {
 public:
  virtual bool contains(const ObjectId& id) const = 0;

 protected:
  ~KnownCommits() = default;
};

// The commit that the object stands for: an id the commit-graph holds is a commit at
// once; otherwise a commit is itself, an annotated tag is followed to its target (any
// number of levels), and trees, blobs (the empty tree among them), missing objects,
// unreadable or unparsable tags give none. Never fails. The buffer is scratch space
// for tag objects, reused between calls.
std::optional<ObjectId> peel_to_commit(git_odb* objects, const KnownCommits* commit_graph, const ObjectId& id,
                                       std::string& buffer);

// A detached HEAD, the local branches, other worktrees' detached HEADs, the remote
// branches (without remotes' HEADs) and the tags, in that order, each group ascending
// by full name; refs that are symbolic, unreadable or do not peel to a commit are left
// out. `worktrees` is the repository's worktree listing. Fails with `repoRead` only
// when HEAD cannot be read or a ref iteration cannot be started.
Result<std::vector<PeeledRef>> list_peeled(git_repository* repo, const std::vector<worktree::WorktreeInfo>& worktrees,
                                           const KnownCommits* commit_graph);

// The commits every ref stands for, as `git commit-graph write --reachable` would take
// them: HEAD, every ref of the repository (branches, remote branches, tags, the stash,
// notes and any other) and the detached HEADs of other worktrees, each peeled to a
// commit, ascending and each once. What does not peel to a commit is left out. Fails
// with `repoRead` only when the ref iteration cannot be started.
Result<std::vector<ObjectId>> commit_tips(git_repository* repo, const std::vector<worktree::WorktreeInfo>& worktrees);

// The textual gate for revisions from the user interface: a full ref name under
// "refs/heads/", "refs/remotes/" or "refs/tags/" that git's ref-name rules accept
// as written, or 40 lower-case hexadecimal digits; else `malformedRevision`. No
// short names, no trimming, no repository.
Status check_revision(std::string_view text);

}  // namespace vorn::git::refs
