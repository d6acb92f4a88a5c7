// Removing linked work trees of real repositories: the refusals before anything
// changes, removal from the work tree itself, branch deletion and held locks.

#include "git/branch/worktree_remove.hpp"

#include <gtest/gtest.h>

#include "base/paths.hpp"
#include "git/store/repo.hpp"
#include "support/fixtures.hpp"

namespace vorn::git::worktree {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::IsolatedHome;
using test::TempDir;

// A repository with linked work trees under one folder, each made by git.
struct Trees {
  // The order of the members matters: `head` is initialised by a commit in `repo`, so `repo` has
  // to be declared, and thus built, before it.
  GitRepo repo;
  TempDir parent;
  std::string head = repo.commit("first", {{"f.txt", "f\n"}});
  // The options in `how` go before the folder: add("locked", {"-b", "l"}) runs `worktree add -q -b
  // l <parent>/locked`. The resolved path is returned because requests must name a work tree
  // exactly, and a temporary folder may be reached through a symbolic link.
  std::string add(const std::string& name, const std::vector<std::string>& how) {
    const fs::path folder = parent.path() / name;
    std::vector<std::string> args{"worktree", "add", "-q"};
    args.insert(args.end(), how.begin(), how.end());
    args.push_back(folder.string());
    repo.git(args);
    return paths::canonicalize(folder)->string();
  }
  std::string main_path() const { return paths::canonicalize(repo.path())->string(); }
};

// The flags default to the most careful request: no force, and the branch is kept.
RemoveWorktreeRequest request(const std::string& tree, bool force = false, bool delete_branch = false,
                              bool force_branch = false) {
  return {tree, force, delete_branch, force_branch};
}

// As the command wrapper calls it: the path's lock taken and the repository opened first.
Result<ops::OpResult> remove_at(RepoLocks& locks, const std::string& path, const RemoveWorktreeRequest& req,
                                const StopActivity& stop) {
  auto guard = locks.acquire(path);
  if (!guard) return std::unexpected(std::move(guard.error()));
  auto handle = repo::open(path);
  if (!handle) return std::unexpected(std::move(handle.error()));
  // Guard and handle are moved in, so remove_worktree owns both from here on and this wrapper
  // holds no lock or open repository while the folder goes away.
  return remove_worktree(locks, path, std::move(*guard), std::move(*handle), req, stop);
}

// For refusals that have a code of their own. The ASSERT ends just this helper, so the calling
// test carries on with its next request.
void expect_refused(const Result<ops::OpResult>& got, ErrorCode code) {
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(code)) << got.error().message();
}
// The counterpart for failures known by their kind.
void expect_kind(const Result<ops::OpResult>& got, ErrorKind kind) {
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(kind)) << got.error().message();
}

TEST(RemoveWorktree, RefusalsLeaveEveryWorkTreeInPlace) {
  IsolatedHome home;
  Trees t;
  const std::string locked = t.add("locked", {"-b", "l"});
  t.repo.git({"worktree", "lock", locked});
  const std::string dirty = t.add("dirty", {"-b", "d"});
  test::write_file(fs::path(dirty) / "untracked.txt", "u\n");
  const std::string detached = t.add("detached", {"--detach"});
  RepoLocks locks;
  std::vector<std::string> stopped;
  // Records each folder for which activity is to be stopped; the list must stay empty as long as
  // requests are refused.
  auto stop = [&](const std::string& f) { stopped.push_back(f); };
  const std::string path = t.repo.path().string();

  expect_refused(remove_at(locks, path, request(t.main_path()), stop), ErrorCode::mainWorktree);
  expect_refused(remove_at(locks, path, request(locked), stop), ErrorCode::worktreeLocked);
  expect_kind(remove_at(locks, path, request(dirty), stop), ErrorKind::worktreeDirty);
  // The third argument asks for the branch to be deleted too, but a detached work tree has none,
  // so the request is refused before the folder is touched.
  expect_refused(remove_at(locks, path, request(detached, false, true), stop), ErrorCode::noSuchBranch);
  // Changes the final 'd' of "detached" to 'D'. Paths are compared exactly, so this is no known
  // work tree, even on a file system that ignores case. The trailing slash below fails for the
  // same reason.
  std::string upper = detached;
  upper.back() = 'D';
  expect_refused(remove_at(locks, path, request(upper), stop), ErrorCode::noSuchWorktree);
  expect_refused(remove_at(locks, path, request(detached + "/"), stop), ErrorCode::noSuchWorktree);
  EXPECT_TRUE(stopped.empty());
  for (const std::string& folder : {locked, dirty, detached}) EXPECT_TRUE(fs::exists(folder)) << folder;

  // With force the untracked file goes with its work tree.
  auto forced = remove_at(locks, path, request(dirty, true), stop);
  ASSERT_TRUE(forced) << forced.error().message();
  EXPECT_FALSE(fs::exists(dirty));
  // One call with the folder's path: the refused requests for the same work tree added nothing.
  EXPECT_EQ(stopped, std::vector<std::string>{dirty});
}

TEST(RemoveWorktree, FromItselfGitRunsInTheMainWorkTreeAndAPushedBranchCountsAsMerged) {
  IsolatedHome home;
  Trees t;
  t.repo.add_bare_remote();
  const std::string side = t.add("side", {"-b", "side"});
  t.repo.git({"-C", side, "commit", "-q", "--allow-empty", "-m", "side work"});
  // main does not contain "side work", so deleting the branch without force works only because
  // `-u` sets an upstream that has the commit, and git compares with that.
  t.repo.git({"-C", side, "push", "-q", "-u", "origin", "side"});
  RepoLocks locks;

  // The path and the tree to remove are the same, so the lock taken by the wrapper is already the
  // target's own. An empty stop callback is accepted.
  auto removed = remove_at(locks, side, request(side, false, true), nullptr);
  ASSERT_TRUE(removed) << removed.error().message();
  // The reported head is the main work tree's commit, not the "side work" commit of the removed
  // one.
  EXPECT_EQ(removed->head, t.head);
  EXPECT_FALSE(fs::exists(side));
  EXPECT_NE(t.repo.try_git({"rev-parse", "--verify", "-q", "refs/heads/side"}).status, 0);
}

TEST(RemoveWorktree, AnUnmergedBranchStaysUnlessForced) {
  IsolatedHome home;
  Trees t;
  const std::string side = t.add("side", {"-b", "side"});
  // This commit is neither on main nor pushed, so deleting the branch would lose it.
  t.repo.git({"-C", side, "commit", "-q", "--allow-empty", "-m", "side work"});
  RepoLocks locks;
  const std::string path = t.repo.path().string();

  expect_kind(remove_at(locks, path, request(side, false, true), nullptr), ErrorKind::branchNotMerged);
  // The merge check comes before the removal; otherwise the work tree would be gone and its branch
  // left over.
  EXPECT_TRUE(fs::exists(side));
  // The last flag forces the branch deletion alone; `force` for the work tree stays false.
  auto removed = remove_at(locks, path, request(side, false, true, true), nullptr);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_NE(t.repo.try_git({"rev-parse", "--verify", "-q", "refs/heads/side"}).status, 0);
}

TEST(RemoveWorktree, OnlyMissingOthersAndHeldLocks) {
  IsolatedHome home;
  Trees t;
  const std::string busy = t.add("busy", {"--detach"});
  const std::string gone = t.add("gone", {"--detach"});
  // The folder goes behind git's back, so git still lists the work tree.
  fs::remove_all(gone);
  RepoLocks locks;
  const std::string path = t.repo.path().string();
  {
    // The target's lock is held, not the one for the path the request comes from, so repoBusy
    // shows that the target is locked as well. The block ends the hold before the next steps.
    auto held = locks.acquire(busy);
    ASSERT_TRUE(held);
    expect_kind(remove_at(locks, path, request(busy), nullptr), ErrorKind::repoBusy);
  }
  EXPECT_TRUE(fs::exists(busy));

  // A missing work tree: no dirty check, no lock of its own; git prunes it.
  std::vector<std::string> stopped;
  auto removed = remove_at(locks, path, request(gone), [&](const std::string& f) { stopped.push_back(f); });
  ASSERT_TRUE(removed) << removed.error().message();
  // Activity is stopped for a missing folder too.
  EXPECT_EQ(stopped, std::vector<std::string>{gone});

  // A bare repository lists no main work tree: asked from its only linked one,
  // nothing else is left to run git in.
  const GitRepo& bare = t.repo.add_bare_remote();
  TempDir other;
  const fs::path linked = other.path() / "linked";
  // The commit on main reached the bare repository with add_bare_remote, so a detached work tree
  // can be made from it there.
  bare.git({"worktree", "add", "-q", "--detach", linked.string(), "main"});
  const std::string linked_path = paths::canonicalize(linked)->string();
  expect_refused(remove_at(locks, linked_path, request(linked_path), nullptr), ErrorCode::onlyWorktree);
  // The refusal must come before the removal, as git would have no folder left to run in.
  EXPECT_TRUE(fs::exists(linked_path));
}

}  // namespace
}  // namespace vorn::git::worktree
