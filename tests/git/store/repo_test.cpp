// HEAD read in-process with the Git library.

#include "git/store/repo.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

// A ref file that is neither a regular file nor a folder holds git and the Git library
// for ever on its first read (a FIFO is opened and waited on): the repository is refused
// before either opens it, naming the file, wherever git reads refs from.
TEST(CheckFiles, RefFilesThatAreNoRegularFileAreRefused) {
  namespace fs = std::filesystem;
  IsolatedHome home;
  TempDir outside;
  const auto fifo = [](const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::remove(path);
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    return path;
  };
  std::string deep = "refs/tags";
  for (int i = 0; i < 300; ++i) deep += "/d";
  struct Case {
    const char* name;
    // Plants the file in the repository and answers the path the refusal names.
    std::function<fs::path(const fs::path& git_dir)> plant;
  };
  const std::vector<Case> cases = {
      {"HEAD", [&](const fs::path& g) { return fifo(g / "HEAD"); }},
      {"another pseudo-ref", [&](const fs::path& g) { return fifo(g / "ORIG_HEAD"); }},
      {"packed-refs", [&](const fs::path& g) { return fifo(g / "packed-refs"); }},
      {"the branch HEAD names", [&](const fs::path& g) { return fifo(g / "refs/heads/main"); }},
      {"a remote-tracking ref", [&](const fs::path& g) { return fifo(g / "refs/remotes/origin/main"); }},
      {"a ref folders deep", [&](const fs::path& g) { return fifo(g / deep / "t"); }},
      {"a reflog", [&](const fs::path& g) { return fifo(g / "logs/refs/heads/main"); }},
      {"a rebase's state", [&](const fs::path& g) { return fifo(g / "rebase-merge/head-name"); }},
      {"a link to a FIFO",
       [&](const fs::path& g) {
         fs::create_symlink(fifo(outside / "pipe"), g / "refs/heads/linked");
         return g / "refs/heads/linked";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo repo;
    repo.commit("first");
    ASSERT_TRUE(check_files(repo.path()));
    const fs::path planted = c.plant(repo.path() / ".git");
    const auto checked = check_files(repo.path());
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().is(ErrorKind::repoRead));
    EXPECT_NE(checked.error().message().find(planted.string() + ": not a regular file"), std::string::npos)
        << checked.error().message();
    EXPECT_FALSE(open(repo.path()));
    fs::remove(outside / "pipe");
  }

  // What git reads as no ref, or fails on at once, is the library's and git's to say.
  GitRepo sound;
  sound.commit("first");
  fs::create_symlink(outside / "nothing", sound.path() / ".git/refs/heads/dangling");
  fs::create_directories(sound.path() / ".git" / deep);
  fs::create_directory(sound.path() / ".git/packed-refs");
  ::mkfifo((sound.path() / ".git/description.fifo").c_str(), 0600);  // no file git reads
  EXPECT_TRUE(check_files(sound.path()));
}

// A linked worktree's own HEAD and refs live in its git folder, the others in the common one.
TEST(CheckFiles, ALinkedWorktreesRefFilesAreLookedAtToo) {
  namespace fs = std::filesystem;
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first");
  TempDir place;
  const fs::path tree = place / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", tree.string()});
  ASSERT_TRUE(check_files(tree));
  const fs::path own = repo.path() / ".git/worktrees/linked/HEAD";
  fs::remove(own);
  ASSERT_EQ(::mkfifo(own.c_str(), 0600), 0);
  const auto checked = check_files(tree);
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().message().find(own.string() + ": not a regular file"), std::string::npos);
  fs::remove(own);
  test::write_file(own, "ref: refs/heads/side\n");
  ASSERT_TRUE(check_files(tree));
  const fs::path common = repo.path() / ".git/refs/heads/side";
  fs::remove(common);
  ASSERT_EQ(::mkfifo(common.c_str(), 0600), 0);
  EXPECT_FALSE(check_files(tree));
}

}  // namespace
}  // namespace vorn::git::repo
