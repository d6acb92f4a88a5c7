// HEAD read in-process with the Git library.

#include "git/repo.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace vorn::git::repo {
namespace {

using test::GitRepo;
using test::IsolatedHome;
using test::TempDir;

// A table of four HEAD states. A branch under refs/heads is given by its short name whether or not
// it has a commit yet, and a detached HEAD has no name, just the flag.
TEST(ReadHead, NamesTheBranchOrSaysDetached) {
  IsolatedHome home;
  GitRepo unborn;
  GitRepo committed;
  committed.commit("first");
  GitRepo detached;
  detached.commit("first");
  detached.git({"checkout", "-q", "--detach"});
  GitRepo elsewhere;
  elsewhere.commit("first");
  // HEAD stays symbolic but points outside refs/heads, so the answer keeps the full ref name and
  // is not detached.
  elsewhere.git({"symbolic-ref", "HEAD", "refs/remotes/origin/main"});
  struct Case {
    const char* name;
    const GitRepo& repo;
    Head head;
  } cases[] = {
      {"unborn branch", unborn, Head{"main", false}},
      {"branch", committed, Head{"main", false}},
      {"detached", detached, Head{std::nullopt, true}},
      {"symbolic outside refs/heads", elsewhere, Head{"refs/remotes/origin/main", false}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_head(c.repo.path()), c.head) << c.name;
}

TEST(ReadHead, NothingWhenTheRepositoryDoesNotOpen) {
  IsolatedHome home;
  TempDir dir;
  EXPECT_EQ(read_head(dir / "missing"), std::nullopt);
  EXPECT_EQ(read_head(dir.path()), std::nullopt);
  // Here a .git entry exists but leads to a missing folder; the answer is still nullopt, as for a
  // folder with no entry.
  test::write_file(dir / ".git", "gitdir: " + (dir / "nowhere").string() + "\n");
  EXPECT_EQ(read_head(dir.path()), std::nullopt);
  GitRepo bare = GitRepo::bare();
  EXPECT_EQ(read_head(bare.path()), std::nullopt);
}

}  // namespace
}  // namespace vorn::git::repo
