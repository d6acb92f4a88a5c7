/*
 * Builds repositories with real git commands and asks which branch names count as taken by a work
 * tree. checked_out_in_worktree says yes for the current tree's own branch as well, while
 * ensure_branch_free refuses only a branch held by another tree or by a rebase in progress. Each
 * handle is opened once the state to examine has been set up.
 */
#include "git/ops/branch_free.hpp"

#include <gtest/gtest.h>

#include "git/store/repo.hpp"
#include "support/fixtures.hpp"

namespace {

using vorn::ErrorCode;
using vorn::git::squash::checked_out_in_worktree;
using vorn::git::squash::ensure_branch_free;
using vorn::test::GitRepo;
using vorn::test::TempDir;

TEST(BranchFree, HereIsFreeElsewhereIsTaken) {
  GitRepo repo;
  repo.commit("first", {{"a.txt", "a\n"}});
  repo.branch("linked");
  repo.branch("loose");
  TempDir other;
  repo.git({"worktree", "add", "-q", (other.path() / "tree").string(), "linked"});
  auto opened = vorn::git::repo::open(repo.path());
  ASSERT_TRUE(opened);
  git_repository* r = opened->get();

  // Short names and full refs give the same answer, and case matters: "Main" is not "main".
  for (const auto& [name, expected] : std::vector<std::pair<std::string, bool>>{
           {"main", true}, {"refs/heads/main", true}, {"linked", true}, {"loose", false}, {"Main", false}}) {
    auto answer = checked_out_in_worktree(r, name);
    ASSERT_TRUE(answer) << name;
    EXPECT_EQ(*answer, expected) << name;
  }

  EXPECT_TRUE(ensure_branch_free(r, "refs/heads/main"));
  EXPECT_TRUE(ensure_branch_free(r, "refs/heads/loose"));
  auto taken = ensure_branch_free(r, "refs/heads/linked");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().is(ErrorCode::branchInWorktree));

  // Detached here, main is checked out nowhere any more.
  repo.git({"checkout", "-q", "--detach"});
  EXPECT_TRUE(ensure_branch_free(r, "refs/heads/main"));
}

TEST(BranchFree, AnUnbornBranchHereAndABranchUnderRebase) {
  GitRepo unborn;
  auto opened = vorn::git::repo::open(unborn.path());
  ASSERT_TRUE(opened);
  // HEAD names main before any commit exists, so a branch without a ref must not be an error.
  EXPECT_TRUE(ensure_branch_free(opened->get(), "refs/heads/main"));

  GitRepo repo;
  repo.commit("base", {{"f.txt", "base\n"}});
  repo.branch("topic");
  repo.commit("main side", {{"f.txt", "main\n"}});
  repo.checkout("topic");
  repo.commit("topic side", {{"f.txt", "topic\n"}});
  // Both branches changed the only line of f.txt, so the rebase stops on a conflict. Had it
  // finished, HEAD would be back on topic and nothing would be paused.
  ASSERT_NE(repo.try_git({"rebase", "main"}).status, 0);
  auto paused = vorn::git::repo::open(repo.path());
  ASSERT_TRUE(paused);
  // HEAD is detached during the rebase, yet the branch belongs to this work tree.
  auto taken = ensure_branch_free(paused->get(), "refs/heads/topic");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().is(ErrorCode::branchInWorktree));
}

}  // namespace
