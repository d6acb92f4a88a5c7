#include "git/ops.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "git/cli.hpp"
#include "git/repo.hpp"
#include "support/fixtures.hpp"

namespace {

using vorn::ErrorCode;
using vorn::test::GitRepo;

std::optional<ErrorCode> idle_answer(const GitRepo& repo) {
  auto opened = vorn::git::repo::open(repo.path());
  EXPECT_TRUE(opened);
  auto idle = vorn::git::ops::check_idle(opened->get());
  EXPECT_TRUE(idle) << idle.error().message();
  return idle ? *idle : std::optional<ErrorCode>(ErrorCode::noPaths);
}

// Two branches that change one line differently.
void diverge(GitRepo& repo) {
  repo.commit("base", {{"f.txt", "base\n"}});
  repo.branch("other");
  repo.commit("ours", {{"f.txt", "ours\n"}});
  repo.checkout("other");
  repo.commit("theirs", {{"f.txt", "theirs\n"}});
  repo.checkout("main");
}

TEST(CheckIdle, FreshAndCleanRepositoriesAreIdle) {
  GitRepo fresh;
  EXPECT_EQ(idle_answer(fresh), std::nullopt);
  fresh.commit("first", {{"a.txt", "a\n"}});
  EXPECT_EQ(idle_answer(fresh), std::nullopt);
}

TEST(CheckIdle, APausedOperationComesBeforeItsConflicts) {
  GitRepo repo;
  diverge(repo);
  EXPECT_NE(repo.try_git({"merge", "other"}).status, 0);
  EXPECT_EQ(idle_answer(repo), ErrorCode::operationInProgress);
}

TEST(CheckIdle, ConflictsLeftByAStashPopWithNothingPaused) {
  GitRepo repo;
  repo.commit("base", {{"f.txt", "base\n"}});
  std::ofstream(repo.path() / "f.txt") << "stashed\n";
  repo.git({"stash"});
  repo.commit("moved on", {{"f.txt", "moved on\n"}});
  EXPECT_NE(repo.try_git({"stash", "pop"}).status, 0);
  EXPECT_EQ(idle_answer(repo), ErrorCode::unresolvedConflicts);
  auto opened = vorn::git::repo::open(repo.path());
  auto guard = vorn::git::ops::require_idle(opened->get());
  ASSERT_FALSE(guard);
  EXPECT_TRUE(guard.error().is(ErrorCode::unresolvedConflicts));
}

TEST(RunWithPathspecs, NamesReachGitLiterallyAndWhole) {
  GitRepo repo;
  repo.commit("first", {{"keep.txt", "k\n"}});
  for (const char* name : {"-n", "*", "a b.txt", "x?y", "other.txt"}) std::ofstream(repo.path() / name) << name;
  ASSERT_TRUE(vorn::git::cli::run_with_pathspecs(repo.path(), {"add", "-A"}, {"-n", "*", "a b.txt", "x?y"}));
  // "*" named itself only: other.txt stays untracked.
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only", "-z"}), std::string("*\0-n\0a b.txt\0x?y\0", 17));
  EXPECT_EQ(repo.git({"status", "--porcelain", "--", "other.txt"}), "?? other.txt\n");
}

TEST(RunWithPathspecs, RefusalsAndGitFailures) {
  GitRepo repo;
  repo.commit("first", {{"a.txt", "a\n"}});
  auto empty = vorn::git::cli::run_with_pathspecs(repo.path(), {"add", "-A"}, {});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().is(ErrorCode::noPaths));

  std::ofstream(repo.path() / "a.txt") << "changed\n";
  std::ofstream(repo.path() / ".git" / "index.lock") << "";
  auto busy = vorn::git::cli::run_with_pathspecs(repo.path(), {"add", "-A"}, {"a.txt"});
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().is(vorn::ErrorKind::repoBusy)) << busy.error().message();

  auto unknown = vorn::git::cli::run_with_pathspecs(repo.path(), {"no-such-subcommand"}, {"a.txt"});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is(vorn::ErrorKind::git));
}

}  // namespace
