/*
 * Checks three helpers of the file menu. check_repo_paths accepts or refuses a list of paths by
 * their text, find_commit accepts the id of a commit and no other object, and remove_file_forced
 * deletes a file or link but not a folder. The last one reports an error by a result that tests
 * true, the reverse of the first two.
 */
#include "file_menu/repo_files.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "git/store/repo.hpp"
#include "support/fixtures.hpp"

namespace vorn::file_menu {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

TEST(CheckRepoPaths, RefusesEmptyListsAndEmptyOrDotParts) {
  struct Case {
    // Slash and backslash both end a part in this check: a, two backslashes and b have an empty
    // middle part just as a//b does, while a single backslash, as in c\d.txt, is accepted.
    std::vector<std::string> paths;
    std::optional<ErrorCode> refusal;
  } cases[] = {
      {{"a/b.txt", "c\\d.txt"}, std::nullopt},
      {{"a\\b:c"}, std::nullopt},
      {{}, ErrorCode::noPaths},
      {{"a//b"}, ErrorCode::pathOutsideRepo},
      {{"a/"}, ErrorCode::pathOutsideRepo},
      {{"a\\\\b"}, ErrorCode::pathOutsideRepo},
      {{"a/./b"}, ErrorCode::pathOutsideRepo},
      {{"./a"}, ErrorCode::pathOutsideRepo},
      {{"../a"}, ErrorCode::pathOutsideRepo},
      {{".git/config"}, ErrorCode::pathOutsideRepo},
      // The text check of every path comes before the part check of any.
      {{"a//b", "/abs"}, ErrorCode::pathOutsideRepo},
  };
  for (const Case& c : cases) {
    auto s = check_repo_paths(c.paths);
    std::string shown = c.paths.empty() ? "<empty>" : c.paths[0];
    if (!c.refusal) {
      EXPECT_TRUE(s) << shown << ": " << s.error().message();
    } else {
      ASSERT_FALSE(s) << shown;
      EXPECT_TRUE(s.error().is(*c.refusal)) << shown << ": " << s.error().message();
    }
  }
}

TEST(FindCommit, OnlyCommitsAreFound) {
  test::GitRepo repo;
  std::string commit = repo.commit("one", {{"a.txt", "a\n"}});
  repo.tag("v1", "annotated");
  // An annotated tag is an object of its own, so rev-parse v1 gives the tag's id and not that of
  // the commit it points to.
  std::string tag = test::git(repo.path(), {"rev-parse", "v1"});
  std::string tree = test::git(repo.path(), {"rev-parse", "HEAD^{tree}"});
  std::string blob = test::git(repo.path(), {"rev-parse", "HEAD:a.txt"});
  auto open = git::repo::open(repo.path());
  ASSERT_TRUE(open);
  // Keeps the 40 hex digits and drops anything after them, such as a final newline.
  auto parse = [](std::string hex) { return *git::parse_sha(hex.substr(0, 40)); };
  auto found = find_commit(*open, parse(commit));
  ASSERT_TRUE(found) << found.error().message();
  for (const std::string& other : {tag, tree, blob, std::string(40, '1')}) {
    auto r = find_commit(*open, parse(other));
    ASSERT_FALSE(r) << other;
    EXPECT_TRUE(r.error().is(ErrorCode::noSuchCommit)) << other;
  }
}

TEST(RemoveFileForced, RemovesReadOnlyFilesAndLinksButNotFolders) {
  TempDir dir;
  test::write_file(dir / "ro", "x");
  fs::permissions(dir / "ro", fs::perms::owner_read);
  test::write_file(dir / "target", "kept");
  fs::create_symlink(dir / "target", dir / "link");
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(remove_file_forced(dir / "ro"));
  EXPECT_FALSE(fs::exists(dir / "ro"));
  // Nothing to remove counts as success.
  EXPECT_FALSE(remove_file_forced(dir / "missing"));
  EXPECT_FALSE(remove_file_forced(dir / "link"));
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(test::read_file(dir / "target"), "kept");
  EXPECT_TRUE(remove_file_forced(dir / "folder"));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

}  // namespace
}  // namespace vorn::file_menu
