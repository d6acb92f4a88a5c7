/*
 * Checks the clean-up that deletes untracked work tree files which a given tree already holds with
 * the same content, and the two name comparisons that tell whether local changes touch the files
 * of a commit. Most clean-up tests record a commit on a side branch, return to main, write their
 * own copies and then look at which of them survive. The rest of the cases are about what must be
 * left alone: tracked or differing files, folders, links, FIFOs and names that git would read
 * differently. Every test builds its own repository, so no state passes between them.
 */
#include "git/staging/stage_tree.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "git/diff/changed_names.hpp"
#include "support/fixtures.hpp"

namespace stage_tree_test {

using vorn::git::diff::changed_names;
using vorn::git::diff::overlaps_commit;
using vorn::git::stage::tree_and_index_paths;
using vorn::test::GitRepo;
using vorn::test::read_file;
using vorn::test::TempDir;
using vorn::test::write_file;
namespace fs = std::filesystem;

// A commit on a side branch holding `files`, with the work tree back on main without
// them: its id.
std::string recorded(GitRepo& repo, const std::map<std::string, std::string>& files) {
  // base.txt is committed before the branch starts, so it is in the recorded tree and also tracked
  // on main.
  repo.commit("base", {{"base.txt", "base\n"}});
  repo.branch("recorded");
  repo.checkout("recorded");
  const std::string id = repo.commit("recorded", files);
  // Going back to main removes the recorded files from the work tree, so whatever stands at those
  // paths later was put there by the test itself.
  repo.checkout("main");
  return id;
}

TEST(TreeAndIndexPaths, DeletesOnlyUntrackedIdenticalRegularCopies) {
  GitRepo repo;
  // Each path fails or meets one condition: same.txt and dir/deep.txt are untracked and identical,
  // differs.txt has other content, tracked.txt is identical but in the index, and a folder stands
  // where the tree has the file "folder".
  const std::string id = recorded(repo, {{"same.txt", "same\n"},
                                         {"differs.txt", "old\n"},
                                         {"tracked.txt", "t\n"},
                                         {"dir/deep.txt", "deep\n"},
                                         {"folder", "f\n"}});
  write_file(repo.path() / "same.txt", "same\n");
  write_file(repo.path() / "differs.txt", "new\n");
  write_file(repo.path() / "tracked.txt", "t\n");
  repo.git({"add", "tracked.txt"});
  write_file(repo.path() / "dir/deep.txt", "deep\n");
  fs::create_directories(repo.path() / "folder");
  ASSERT_TRUE(tree_and_index_paths(repo.path(), id));
  EXPECT_FALSE(fs::exists(repo.path() / "same.txt"));
  EXPECT_FALSE(fs::exists(repo.path() / "dir/deep.txt"));
  // Only the file is deleted. Its parent folder stays, even when that leaves it empty.
  EXPECT_TRUE(fs::is_directory(repo.path() / "dir"));
  EXPECT_EQ(read_file(repo.path() / "differs.txt"), "new\n");
  EXPECT_EQ(read_file(repo.path() / "tracked.txt"), "t\n");
  EXPECT_TRUE(fs::is_directory(repo.path() / "folder"));
  EXPECT_EQ(read_file(repo.path() / "base.txt"), "base\n");  // tracked, and in the tree too
}

TEST(TreeAndIndexPaths, HashesEachNameAsItselfNotAsGitWouldUnquoteIt) {
  // The recorded "x" (quotes in the name) and "y\r" have their twins x and y in the work
  // tree with the recorded content, their own copies differ: nothing may be deleted.
  GitRepo repo;
  // A reader of path lists that unquotes would take "x" with its quotes for plain x, and one that
  // strips a carriage return before the line feed would take y\r for y. Either would hash the
  // twin, find the recorded content and delete a file that differs.
  const std::string id = recorded(repo, {{"\"x\"", "quoted\n"}, {"y\r", "cr\n"}});
  write_file(repo.path() / "\"x\"", "mine\n");
  write_file(repo.path() / "x", "quoted\n");
  write_file(repo.path() / "y\r", "mine too\n");
  write_file(repo.path() / "y", "cr\n");
  ASSERT_TRUE(tree_and_index_paths(repo.path(), id));
  EXPECT_EQ(read_file(repo.path() / "\"x\""), "mine\n");
  EXPECT_EQ(read_file(repo.path() / "y\r"), "mine too\n");

  // With the recorded content they are deleted, and the twins stay.
  write_file(repo.path() / "\"x\"", "quoted\n");
  write_file(repo.path() / "y\r", "cr\n");
  ASSERT_TRUE(tree_and_index_paths(repo.path(), id));
  EXPECT_FALSE(fs::exists(repo.path() / "\"x\""));
  EXPECT_FALSE(fs::exists(repo.path() / "y\r"));
  EXPECT_TRUE(fs::exists(repo.path() / "x"));
  EXPECT_TRUE(fs::exists(repo.path() / "y"));
}

TEST(TreeAndIndexPaths, NeverReachesThroughALink) {
  GitRepo repo;
  TempDir outside;
  const std::string id = recorded(repo, {{"d/f", "same\n"}, {"l", "link\n"}});
  write_file(outside / "f", "same\n");
  write_file(outside / "l", "link\n");
  // The path d/f now resolves to an outside file with exactly the recorded content, and l points
  // to another one. Comparing content alone would approve both, so links have to be ruled out on
  // the way to a file as well as at its end.
  fs::create_directory_symlink(outside.path(), repo.path() / "d");
  fs::create_symlink(outside / "l", repo.path() / "l");
  ASSERT_TRUE(tree_and_index_paths(repo.path(), id));
  EXPECT_EQ(read_file(outside / "f"), "same\n");
  EXPECT_EQ(read_file(outside / "l"), "link\n");
  EXPECT_TRUE(fs::is_symlink(repo.path() / "l"));
}

TEST(TreeAndIndexPaths, NeverOpensAFifo) {
  GitRepo repo;
  const std::string id = recorded(repo, {{"p", "pipe\n"}, {"q", "q\n"}});
  // Opening a FIFO for reading blocks until a writer appears, so a wrong implementation would hang
  // here instead of failing. The identical q shows that the remaining paths are still handled.
  ASSERT_EQ(::mkfifo((repo.path() / "p").c_str(), 0600), 0);
  write_file(repo.path() / "q", "q\n");
  ASSERT_TRUE(tree_and_index_paths(repo.path(), id));  // returns: nobody reads the FIFO
  EXPECT_TRUE(fs::is_fifo(repo.path() / "p"));
  EXPECT_FALSE(fs::exists(repo.path() / "q"));
}

TEST(TreeAndIndexPaths, ATreeWithoutRegularFilesAndAnUnknownTree) {
  GitRepo repo;
  repo.commit("base", {{"base.txt", "base\n"}});
  fs::create_symlink("base.txt", repo.path() / "link");
  repo.git({"add", "link"});
  repo.git({"rm", "-q", "--cached", "base.txt"});
  // The index holds only the link by now, so the written tree has no regular file at all. The
  // output is a 40-digit id and a line feed, which substr cuts off.
  const std::string tree = repo.git({"write-tree"}).substr(0, 40);
  fs::remove(repo.path() / "link");
  fs::create_symlink("base.txt", repo.path() / "link");
  EXPECT_TRUE(tree_and_index_paths(repo.path(), tree));
  EXPECT_TRUE(fs::is_symlink(repo.path() / "link"));
  // The id is well formed but names no object, so the failure comes from git and not from a check
  // of the argument.
  auto unknown = tree_and_index_paths(repo.path(), std::string(40, 'e'));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is(vorn::ErrorKind::git));
}

TEST(ChangedNames, ListsWhatOneComparisonChanged) {
  GitRepo repo;
  repo.commit("one", {{"a.txt", "a\n"}, {"b c.txt", "b\n"}});
  auto clean = changed_names(repo.path(), {"HEAD"});
  ASSERT_TRUE(clean);
  EXPECT_TRUE(clean->empty());
  write_file(repo.path() / "b c.txt", "changed\n");
  // A rename has to appear under both names. If it were reported as a single renamed entry, a.txt
  // could be lost from the set.
  repo.git({"mv", "a.txt", "moved.txt"});
  auto changed = changed_names(repo.path(), {"HEAD"});
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, (std::unordered_set<std::string>{"a.txt", "moved.txt", "b c.txt"}));
  auto bad = changed_names(repo.path(), {"no-such-rev"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(vorn::ErrorKind::git));
}

TEST(OverlapsCommit, AsksTheWorkTreeThenTheIndex) {
  GitRepo repo;
  repo.commit("one", {{"a.txt", "a\n"}, {"b.txt", "b\n"}, {"c.txt", "c\n"}});
  const std::string changed_a = repo.commit("two", {{"a.txt", "a2\n"}});
  // The empty commit changes no names, so nothing can overlap with it. It has the same tree as the
  // one before, so HEAD still holds "a2" in a.txt.
  repo.git({"commit", "-q", "--allow-empty", "-m", "empty"});
  const std::string empty = repo.head();
  // c.txt stays modified throughout, which shows that a dirty work tree alone is no overlap: the
  // commit must have changed the same name.
  write_file(repo.path() / "c.txt", "c2\n");

  EXPECT_EQ(overlaps_commit(repo.path(), changed_a), false);
  EXPECT_EQ(overlaps_commit(repo.path(), empty), false);
  write_file(repo.path() / "a.txt", "a3\n");
  EXPECT_EQ(overlaps_commit(repo.path(), changed_a), true);
  // Staged only: the work tree equals HEAD again, so only the index comparison sees it.
  repo.git({"add", "a.txt"});
  write_file(repo.path() / "a.txt", "a2\n");
  // Guards the setup: a.txt is "a2" in HEAD and on disk but "a3" in the index, so comparing the
  // work tree with HEAD must not list it.
  ASSERT_EQ(repo.git({"diff", "HEAD", "--name-only"}), "c.txt\n");
  EXPECT_EQ(overlaps_commit(repo.path(), changed_a), true);
}

}  // namespace stage_tree_test
