// HEAD read in-process with the Git library.

#include "git/store/repo.hpp"

#include <gtest/gtest.h>

#include "git/store/library.hpp"
#include "support/fixtures.hpp"

namespace vorn::git::repo {
namespace {

using test::GitRepo;
using test::IsolatedHome;
using test::TempDir;

// A repository opened means the library's set-up is done, and says so without waiting.
TEST(Library, ReadyOnceSetUp) {
  vorn::test::GitRepo repo;
  ASSERT_TRUE(vorn::git::repo::open(repo.path()));
  EXPECT_TRUE(vorn::git::library_ready());
}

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
  test::write_file(dir / ".git", "gitdir: " + (dir / "nowhere").string() + "\n");
  EXPECT_EQ(read_head(dir.path()), std::nullopt);
  GitRepo bare = GitRepo::bare();
  EXPECT_EQ(read_head(bare.path()), std::nullopt);
}

// The configuration's last core.bare decides, read with git's boolean words.
TEST(IsBare, LastCoreBareEntryDecides) {
  IsolatedHome home;
  GitRepo repo;
  const std::filesystem::path config = repo.path() / ".git" / "config";
  const std::string base = "[core]\n\trepositoryformatversion = 0\n";
  struct Case {
    const char* name;
    std::string tail;
    std::optional<bool> bare;
  } cases[] = {
      {"no key", "", std::nullopt},
      {"key without a value", "[core]\n\tbare\n", true},
      {"yes", "[core]\n\tbare = yes\n", true},
      {"1", "[core]\n\tbare = 1\n", true},
      {"TRUE", "[core]\n\tbare = TRUE\n", true},
      {"On", "[core]\n\tbare = On\n", true},
      {"false", "[core]\n\tbare = false\n", false},
      {"off", "[core]\n\tbare = off\n", false},
      {"0", "[core]\n\tbare = 0\n", false},
      {"empty", "[core]\n\tbare =\n", false},
      {"later section wins", "[core]\n\tbare = false\n[core]\n\tbare = true\n", true},
      {"later line wins", "[core]\n\tbare = true\n\tbare = no\n", false},
      {"a subsection does not count", "[core \"x\"]\n\tbare = true\n", std::nullopt},
  };
  for (const Case& c : cases) {
    test::write_file(config, base + c.tail);
    auto opened = open(repo.path());
    ASSERT_TRUE(opened.has_value()) << c.name;
    EXPECT_EQ(is_bare(opened->get()), c.bare) << c.name;
  }
  // The library will not open a repository whose core.bare is no boolean, so the value
  // is written after the opening.
  test::write_file(config, base);
  auto opened = open(repo.path());
  ASSERT_TRUE(opened.has_value());
  test::write_file(config, base + "[core]\n\tbare = maybe\n");
  EXPECT_EQ(is_bare(opened->get()), std::nullopt);
}

}  // namespace
}  // namespace vorn::git::repo
