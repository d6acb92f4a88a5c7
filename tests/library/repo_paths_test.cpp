// The path under which the library keeps a repository.

#include "git/store/repo.hpp"
#include "library/repo_paths.hpp"
#include "library_fixture.hpp"

namespace vorn::test {
namespace {

TEST(LibraryEntries, MainRepoOfLinkedWorktrees) {
  GitRepo main_repo = committed_repo();
  LinkedWorktree wt = add_worktree(main_repo, "feature");
  EXPECT_FALSE(library::main_repo_of(main_repo.path()));
  EXPECT_EQ(library::main_repo_of(wt.path), main_repo.path());
  EXPECT_EQ(library::entry_path_for(wt.path.string()), main_repo.path().string());
  EXPECT_EQ(library::entry_path_for("/not/there"), "/not/there");

  // A worktree of a bare repository belongs to no working tree.
  GitRepo source = committed_repo();
  GitRepo& bare = source.add_bare_remote();
  TempDir bare_wt_dir;
  fs::path bare_wt = bare_wt_dir / "bare-wt";
  test::git(bare.path(), {"worktree", "add", "-q", bare_wt.string(), "main"});
  EXPECT_FALSE(library::main_repo_of(bare_wt));
  EXPECT_EQ(git::repo::main_worktree(bare_wt), bare.path());

  // A main working tree that was deleted.
  TempDir gone_dir;
  fs::path gone_main = gone_dir / "main";
  fs::path gone_wt = gone_dir / "wt";
  test::git(gone_dir.path(), {"init", "-q", "-b", "main", gone_main.string()});
  test::git(gone_main, {"-c", "user.name=T", "-c", "user.email=t@e", "commit", "-q", "--allow-empty", "-m", "x"});
  test::git(gone_main, {"worktree", "add", "-q", "-b", "w", gone_wt.string()});
  fs::remove_all(gone_main);
  EXPECT_FALSE(library::main_repo_of(gone_wt));
}

}  // namespace
}  // namespace vorn::test
